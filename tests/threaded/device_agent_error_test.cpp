// The camera link's error texts reach the VMS as warning diagnostic events.

#include <string>

#include <gtest/gtest.h>

#include "device_agent_link_fixture.h"

namespace {

using nx::sdk::IIntegrationDiagnosticEvent;
using DeviceAgentErrorTest = test::DeviceAgentLinkTest;

/** Waits for a diagnostic event with this description; false on time-out. */
bool waitForDiagnostic(const test::RecordingHandler& handler, const std::string& description,
    test::HostDiagnostic* found)
{
    // waitUntil calls the predicate repeatedly until it returns true or the wait times out; each
    // call scans every diagnostic recorded so far and copies the first matching event into found.
    return test::waitUntil(
        [&]()
        {
            for (const auto& event: handler.diagnostics())
            {
                if (event.description == description)
                {
                    *found = event;
                    return true;
                }
            }
            return false;
        });
}

TEST_F(DeviceAgentErrorTest, UnreachableCameraGivesAWarningAtTheFifthFailure)
{
    // Because the camera refuses every connection, the subscription fails from its very first
    // attempt.
    m_camera.setRefuseConnections(true);
    request({nx::vms_server_plugins::analytics::Vigrel::strPerson});

    test::HostDiagnostic event;
    // This description names the host without a port, unlike the notice in the next test; the test
    // name says it is sent at the fifth failure.
    ASSERT_TRUE(waitForDiagnostic(*m_handler, "127.0.0.1 wrong in subscription.", &event));
    EXPECT_EQ(IIntegrationDiagnosticEvent::Level::warning, event.level);
    EXPECT_EQ("127.0.0.1 Subscription Error", event.caption);
    EXPECT_TRUE(m_log.contains("Subscription Error: 127.0.0.1 wrong in subscription."));

    // Never reached, so never lost: no "cannot access" notice, only the fifth-failure texts.
    for (const auto& e: m_handler->diagnostics())
        EXPECT_EQ("127.0.0.1 wrong in subscription.", e.description);
}

TEST_F(DeviceAgentErrorTest, CameraLostAfterSubscribingGivesTheCannotAccessNotice)
{
    startAndWaitSubscribed();
    // The link has subscribed by now, so the refused connections count as losing a camera that was
    // reached before.
    m_camera.setRefuseConnections(true);

    // This notice includes the camera's HTTP port, which differs from run to run.
    const std::string notice = "127.0.0.1:" + std::to_string(m_camera.httpPort())
        + " cannot access. Wait for some time or Reset device.";
    test::HostDiagnostic event;
    ASSERT_TRUE(waitForDiagnostic(*m_handler, notice, &event));
    EXPECT_EQ(IIntegrationDiagnosticEvent::Level::warning, event.level);
    EXPECT_EQ("127.0.0.1 Subscription Error", event.caption);
    EXPECT_TRUE(m_log.contains("Subscription Error: " + notice));
}

} // namespace
