#pragma once

// A simulated camera started by the test on 127.0.0.1 and vms-host run against it.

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

    /** vms-host with only these options, started in `workingDir` (empty: this one's). */
    std::unique_ptr<ChildProcess> runHostWith(const std::vector<std::string>& options,
        const std::vector<std::string>& environment = {}, const std::string& workingDir = "")
    {
        std::vector<std::string> arguments = {vmsHostPath()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        // No .ini of the user's may change what the plugin does.
        std::vector<std::string> variables = {"NX_INI_DIR=" + m_dir.file("ini")};
        variables.insert(variables.end(), environment.begin(), environment.end());
        auto host =
            std::make_unique<ChildProcess>(arguments, out(), err(), variables, workingDir);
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
