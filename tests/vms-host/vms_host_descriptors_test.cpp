// vms-host holds more cameras than its inherited soft descriptor limit allows: it raises the
// limit to the hard one at start, as servers do; with --keep-descriptor-limit (for benches and
// tests) it keeps the inherited one.

#include <sys/resource.h>

#include <array>
#include <cstdlib>

#include "e2e_fixture.h"

namespace e2e {
namespace {

constexpr std::chrono::seconds kSubscribeTimeout{60};
constexpr std::chrono::seconds kExitTimeout{60};

/** The soft limit vms-host inherits: a few descriptors per camera make it run out quickly. */
constexpr rlim_t kLoweredSoftLimit = 64;
/** util-linux's launcher that sets a limit, then runs the command. */
constexpr const char* kPrlimit = "/usr/bin/prlimit";

/** A simulator serves a bounded number of long connections at once; cameras are spread. */
constexpr int kCamerasPerSimulator = 11;
constexpr size_t kSimulators = 3;

/** Rules answered, the long connection open and silent: a camera counts once subscribed. */
constexpr const char* kQuietScenario =
    "answer /GetSmartTripwireConfig builtin:tripwire-config\n"
    "answer /GetSmartPerimeterConfig builtin:perimeter-config\n"
    "answer /GetSmartVfdConfig builtin:vfd-config\n";

class VmsHostDescriptorsTest: public VmsHostFixture
{
protected:
    void startSimulators()
    {
        startCamera(kQuietScenario);
        m_simulators[0] = &m_camera;
        for (size_t i = 1; i < kSimulators; ++i)
        {
            camsim::Scenario scenario;
            std::string error;
            ASSERT_TRUE(camsim::parseScenario(kQuietScenario, m_dir.path(), &scenario, &error))
                << error;
            camsim::applyScenario(scenario, &m_extra[i - 1]);
            ASSERT_TRUE(m_extra[i - 1].start());
            m_simulators[i] = &m_extra[i - 1];
        }
    }

    /** vms-host started through prlimit with the soft limit lowered, the hard one kept. */
    std::unique_ptr<ChildProcess> runHostWithLoweredLimit(rlim_t hardLimit, int* cameras)
    {
        std::vector<std::string> options = {"--plugin", pluginPath(), "--home", pluginHome(),
            "--duration", "0"};
        *cameras = 0;
        for (const camsim::CameraSimulator* simulator: m_simulators)
        {
            for (int i = 0; i < kCamerasPerSimulator; ++i, ++*cameras)
            {
                options.insert(options.end(),
                    {"--url", "http://127.0.0.1:" + std::to_string(simulator->httpPort()), "--id",
                        "camera-" + std::to_string(*cameras)});
            }
        }
        return runHostWith(options, {}, "", "", loweredLimit(hardLimit));
    }

    static std::vector<std::string> loweredLimit(rlim_t hardLimit)
    {
        return {kPrlimit,
            "--nofile=" + std::to_string(kLoweredSoftLimit) + ":" + std::to_string(hardLimit)};
    }

    std::array<camsim::CameraSimulator, kSimulators - 1> m_extra;
    std::array<camsim::CameraSimulator*, kSimulators> m_simulators{};
};

TEST_F(VmsHostDescriptorsTest, EveryCameraSubscribesBeyondTheInheritedSoftLimit)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t needed = 8 * kLoweredSoftLimit;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed)
        GTEST_SKIP() << "the hard descriptor limit " << limit.rlim_max << " is below " << needed;
    if (access(kPrlimit, X_OK) != 0)
        GTEST_SKIP() << "no " << kPrlimit;
    startSimulators();

    int cameras = 0;
    auto host = runHostWithLoweredLimit(limit.rlim_max, &cameras);
    ASSERT_GT(cameras * 3, static_cast<int>(kLoweredSoftLimit))
        << "more cameras than the lowered limit holds";
    for (size_t i = 0; i < kSimulators; ++i)
    {
        EXPECT_TRUE(m_simulators[i]->waitForLongConnections(kCamerasPerSimulator,
            std::chrono::duration_cast<std::chrono::milliseconds>(kSubscribeTimeout).count()))
            << "simulator " << i << " holds " << m_simulators[i]->openLongConnections()
            << " long connections" << transcript();
    }
    host->signal(SIGINT);
    ASSERT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(0)) << transcript();

    int stopped = 0;
    for (const Json& record: records(out()))
        stopped += isKind(record, "stopped") ? 1 : 0;
    EXPECT_EQ(stopped, cameras) << transcript();
    EXPECT_TRUE(hostErrorLines(err()).empty()) << transcript();
}

/** The soft limit of open files of a process; 0 when it cannot be read. */
rlim_t softFileLimit(pid_t pid)
{
    const std::string name = "Max open files";
    std::istringstream limits(readFile("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(limits, line);)
    {
        if (line.rfind(name, 0) == 0)
            return std::strtoull(line.c_str() + name.size(), nullptr, 10);
    }
    return 0;
}

TEST_F(VmsHostDescriptorsTest, KeepsTheInheritedSoftLimitWhenAsked)
{
    // What the scale bench's --fd-soft-limit relies on: the host runs with the limit it is given.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= kLoweredSoftLimit)
        GTEST_SKIP() << "the hard descriptor limit " << limit.rlim_max << " is too low";
    if (access(kPrlimit, X_OK) != 0)
        GTEST_SKIP() << "no " << kPrlimit;
    const struct
    {
        const char* name;
        std::vector<std::string> options;
        rlim_t softLimit;
    } cases[] = {
        {"raised", {}, limit.rlim_max},
        {"kept", {"--keep-descriptor-limit"}, kLoweredSoftLimit},
    };
    for (const auto& c: cases)
    {
        std::vector<std::string> options = {"--plugin", pluginPath(), "--home", pluginHome(),
            "--url", "http://127.0.0.1:9", "--duration", "0", "--silence-notice", "0"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        auto host = runHostWith(options, {}, "", "", loweredLimit(limit.rlim_max));
        // The first records come after the limit is set.
        ASSERT_TRUE(waitForRecord(
            out(), [](const Json& record) { return isKind(record, "compatible"); },
            kSubscribeTimeout))
            << "case: " << c.name << transcript();
        // prlimit runs vms-host in its own process.
        EXPECT_EQ(softFileLimit(host->pid()), c.softLimit) << "case: " << c.name;
        host->signal(SIGINT);
        ASSERT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(0))
            << "case: " << c.name << transcript();
    }
}

} // namespace
} // namespace e2e
