#pragma once

// A simulated camera started by the test on 127.0.0.1 and vms-host run against it.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_sim.h"
#include "camera_sim_scenario.h"
#include "e2e_process.h"
#include "test_support.h"

namespace e2e {

/** Zones configured; target lists, alarms starting and stopping and a face match, on a loop. */
constexpr const char* kLoopScenario =
    "answer /GetSmartTripwireConfig builtin:tripwire-config\n"
    "answer /GetSmartPerimeterConfig builtin:perimeter-config\n"
    "answer /GetSmartVfdConfig builtin:vfd-config\n"
    "push 100 builtin:target-list\n"
    "push 150 builtin:alarm-on\n"
    "push 150 builtin:target-list\n"
    "push 150 builtin:face-match\n"
    "push 150 builtin:alarm-off\n"
    "repeat\n";

constexpr const char* kDeviceId = "cam-e2e";

/**
 * The value at a JSON pointer ("/values/Line 1/figure"), or null where the record lacks it: a
 * record may rightly lack what a later one has, and operator[] of a const value may not be asked
 * for a member that is absent.
 */
inline Json valueAt(const Json& json, const std::string& pointer)
{
    const Json::json_pointer path(pointer);
    return json.contains(path) ? json.at(path) : Json();
}

/**
 * A pipe for a child's standard output: the child opens its write end by the name childPath()
 * (a descriptor of the parent's that it has until its program runs; both ends close on exec).
 * Once the child runs, closeWriteEnd() leaves the child the only writer.
 */
class OutputPipe
{
public:
    /** A capacity in bytes (at least a page) in place of the system's default, when given. */
    explicit OutputPipe(int capacity = 0)
    {
        if (pipe2(m_ends, O_CLOEXEC) != 0)
            m_ends[0] = m_ends[1] = -1;
        else if (capacity > 0)
            fcntl(m_ends[1], F_SETPIPE_SZ, capacity);
    }

    ~OutputPipe()
    {
        closeReadEnd();
        closeWriteEnd();
    }

    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    bool isOpen() const { return m_ends[0] >= 0; }
    std::string childPath() const { return "/dev/fd/" + std::to_string(m_ends[1]); }
    void closeWriteEnd() { closeEnd(1); }
    /** As a reader that goes away: the child's next write fails. */
    void closeReadEnd() { closeEnd(0); }
    const std::string& text() const { return m_text; }
    int capacity() const { return fcntl(m_ends[0], F_GETPIPE_SZ); }

    /**
     * Reads, at most `bite` bytes at a time, until what has come satisfies `complete` (true), or
     * the writers have closed the pipe or the time-out has passed (false).
     */
    bool readUntil(const std::function<bool(const std::string&)>& complete,
        std::chrono::milliseconds timeout, size_t bite = kBite)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!complete(m_text))
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd reader{m_ends[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&reader, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buffer[kBite];
            const ssize_t got = read(m_ends[0], buffer, std::min(bite, sizeof buffer));
            m_ended = got == 0;
            if (got <= 0)
                return false;
            m_text.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }

    /** Reads until the writers have closed the pipe; false at the time-out. */
    bool readToEnd(std::chrono::milliseconds timeout)
    {
        readUntil([](const std::string&) { return false; }, timeout);
        return m_ended;
    }

private:
    static constexpr size_t kBite = 4096;

    void closeEnd(int end)
    {
        if (m_ends[end] >= 0)
            close(m_ends[end]);
        m_ends[end] = -1;
    }

    int m_ends[2] = {-1, -1};
    std::string m_text;
    bool m_ended = false; //< The writers have closed the pipe.
};

class VmsHostFixture: public ::testing::Test
{
protected:
    void startCamera(const std::string& scenarioText)
    {
        camsim::Scenario scenario;
        std::string error;
        ASSERT_TRUE(camsim::parseScenario(scenarioText, m_dir.path(), &scenario, &error))
            << error;
        camsim::applyScenario(scenario, &m_camera);
        ASSERT_TRUE(m_camera.start());
    }

    std::string cameraUrl() const
    {
        return "http://127.0.0.1:" + std::to_string(m_camera.httpPort());
    }

    /** vms-host on the built plugin with these options after the defaults of the test. */
    std::unique_ptr<ChildProcess> runHost(const std::vector<std::string>& options,
        const std::vector<std::string>& environment = {})
    {
        std::vector<std::string> arguments = {"--plugin", pluginPath(), "--home", pluginHome(),
            "--id", kDeviceId};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return runHostWith(arguments, environment);
    }

    /**
     * vms-host with only these options, started in `workingDir` (empty: this one's), its
     * standard output to `outPath` (empty: out()) and its standard error to `errPath` (empty:
     * err()), run by `launcher` when one is given.
     */
    std::unique_ptr<ChildProcess> runHostWith(const std::vector<std::string>& options,
        const std::vector<std::string>& environment = {}, const std::string& workingDir = "",
        const std::string& outPath = "", const std::vector<std::string>& launcher = {},
        const std::string& errPath = "")
    {
        std::vector<std::string> arguments = launcher;
        arguments.push_back(vmsHostPath());
        arguments.insert(arguments.end(), options.begin(), options.end());
        // No .ini of the user's may change what the plugin does.
        std::vector<std::string> variables = {"NX_INI_DIR=" + m_dir.file("ini")};
        variables.insert(variables.end(), environment.begin(), environment.end());
        auto host = std::make_unique<ChildProcess>(
            arguments, outPath.empty() ? out() : outPath, errPath.empty() ? err() : errPath,
            variables, workingDir);
        EXPECT_TRUE(host->started());
        return host;
    }

    std::string out() const { return m_dir.file("vms-host.out"); }
    std::string err() const { return m_dir.file("vms-host.err"); }

    /** Output and errors, for a failure message. */
    std::string transcript() const
    {
        return "\n--- stdout:\n" + readFile(out()) + "\n--- stderr:\n" + readFile(err());
    }

    test::TempDir m_dir;
    camsim::CameraSimulator m_camera;
};

} // namespace e2e
