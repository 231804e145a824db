#pragma once

// A device agent driven as the VMS drives it, against the simulated camera on loopback.

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Integration/device_agent.h"
#include "Integration/plugin_constants.h"
#include "camera_sim.h"
#include "camera_sim_documents.h"
#include "test_support.h"
#include "device_agent_host.h"
#include "device_agent_test_access.h"
#include "subscriber_fixture.h"

namespace test {

class DeviceAgentLinkTest: public ::testing::Test
{
protected:
    using DeviceAgent = nx::vms_server_plugins::analytics::Vigrel::DeviceAgent;
    using Access = nx::vms_server_plugins::analytics::Vigrel::DeviceAgentTestAccess;

    static constexpr const char* kLogin = "admin";
    static constexpr const char* kPassword = "secret";

    void SetUp() override
    {
        ASSERT_TRUE(startSubscribableCamera(m_camera));
        m_camera.setCredentials(kLogin, kPassword);
        m_camera.setAnswer("/GetSmartTripwireConfig",
            {200, camsim::documents::tripwireConfig(camsim::documents::sampleLines())});
        m_camera.setAnswer("/GetSmartPerimeterConfig",
            {200, camsim::documents::perimeterConfig(camsim::documents::sampleRegions())});
        m_agent = makeAgent(deviceInfo(url(), 0, kLogin, kPassword).get(), m_handler.get());
    }

    void TearDown() override { releaseAgent(); }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_camera.httpPort()); }

    void request(const std::vector<std::string>& objectTypeIds,
        const std::vector<std::string>& eventTypeIds = {})
    {
        ASSERT_TRUE(m_agent->setNeededMetadataTypes(
            metadataTypes(objectTypeIds, eventTypeIds).get()).isOk());
    }

    /** Starts the link and waits for its long connection, after its configuration. */
    void startAndWaitSubscribed()
    {
        request({nx::vms_server_plugins::analytics::Vigrel::strPerson});
        ASSERT_TRUE(m_camera.waitForLongConnections(1, 10000));
        ASSERT_TRUE(waitUntil([this]() { return m_log.contains("Received VFD config"); }));
    }

    /**
     * Runs `stopping` while a helper ends the long connection once the unsubscription arrived,
     * as the camera does; returns once the camera has seen the connection end.
     */
    template<typename Stopping>
    void withStreamClosedOnUnsubscribe(Stopping stopping)
    {
        if (!m_agent || !Access::subscriber(*m_agent))
        {
            stopping();
            return;
        }
        const size_t sent = m_camera.requestsTo("/SetUnSubscribe").size();
        std::atomic<bool> stopped{false};
        std::thread closer(
            [this, sent, &stopped]()
            {
                // A camera that refuses connections never sees the unsubscription.
                while (!stopped)
                {
                    if (m_camera.waitForRequests("/SetUnSubscribe", sent + 1, 20))
                    {
                        m_camera.closeLongConnections();
                        return;
                    }
                }
            });
        stopping();
        stopped = true;
        closer.join();
        // The worker has left; the camera notices its end of the connection a little later.
        EXPECT_TRUE(m_camera.waitForLongConnections(0, 10000));
    }

    void stopLink()
    {
        withStreamClosedOnUnsubscribe([this]() { request({}); });
    }

    /** finalize() and the last release, as the VMS ends an agent. */
    void releaseAgent()
    {
        withStreamClosedOnUnsubscribe(
            [this]()
            {
                if (!m_agent)
                    return;
                m_agent->finalize();
                m_agent.reset();
            });
    }

    std::map<std::string, std::string> waitForPluginSideValues()
    {
        std::map<std::string, std::string> values;
        waitUntil(
            [&]()
            {
                values = pluginSideValues(*m_agent);
                return !values.empty();
            });
        return values;
    }

    LogCapture m_log;
    ScopedSubscriberTiming m_timing{fastSubscriberTiming()};
    camsim::CameraSimulator m_camera;
    nx::sdk::Ptr<RecordingHandler> m_handler = nx::sdk::makePtr<RecordingHandler>();
    nx::sdk::Ptr<DeviceAgent> m_agent;
};

} // namespace test
