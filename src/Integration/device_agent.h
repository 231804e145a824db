#pragma once

#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nx/kit/json.h>
#include <nx/sdk/analytics/consuming_device_agent.h>
#include <nx/sdk/device_info.h>

#include "Network/netUtils.h"
#include "Network/subscriber.h"

namespace nx::vms_server_plugins::analytics::Vigrel {

/** What a device agent shares with its callback closures, so that they can outlive it. */
struct AliveGuard
{
    std::atomic<bool> alive{true};
    std::mutex mutex; //< Held by a closure while it tests `alive` and runs its handler.
};

/** The device-agent manifest: object and event types and the face type library. */
nx::kit::detail::json11::Json buildDeviceAgentManifest();

/**
 * The plugin's object for one camera: starts and stops the camera link as the VMS asks for
 * metadata, turns its records into metadata packets and zone setting values, and its error
 * texts into diagnostic events.
 */
class DeviceAgent: public nx::sdk::analytics::ConsumingDeviceAgent
{
public:
    explicit DeviceAgent(const nx::sdk::IDeviceInfo* deviceInfo);
    ~DeviceAgent() override;

    void finalize() override;

    /** "default", "show", "hide" as the ShowZone choice; any other text shows. */
    bool isShowZone(const std::string& value) const;

protected:
    void getIntegrationSideSettings(
        nx::sdk::Result<const nx::sdk::ISettingsResponse*>* outResult) const override;
    std::string manifestString() const override;
    void doSetNeededMetadataTypes(nx::sdk::Result<void>* outResult,
        const nx::sdk::analytics::IMetadataTypes* neededMetadataTypes) override;
    bool pushCompressedVideoFrame(
        nx::sdk::Ptr<const nx::sdk::analytics::ICompressedVideoPacket> videoFrame) override;
    nx::sdk::Result<const nx::sdk::ISettingsResponse*> settingsReceived() override;

private:
    friend struct DeviceAgentTestAccess; //< Tests drive the handlers without a camera.

    void StartSubscription();
    void StopSubscription();

    void onErrorReceived(const std::string& error);
    void onTripwireConfigReceived(const TripwireConfig& config);
    void onPerimeterConfigReceived(const PerimeterConfig& config);
    void onSmartVfdConfigReceived(const SmartVfdConfig& config);
    void onPEAResultReceived(const PEAResult& result);
    void onAlarmStatusReceived(const AlarmStatus& status);
    void onVfdMatchEventReceived(const VfdMatchEvent& event);

    /** The initial zone values: labels only, nothing shown. */
    void initZoneSettings();

    /** One line for an exception that a handler let out; the record is dropped. */
    void logHandlerFailure(const char* what) const noexcept;

    /**
     * A subscriber callback that runs `handler` only while this agent is alive, under the
     * guard's mutex; no exception of the handler reaches the subscriber's worker.
     */
    template<typename Record>
    std::function<void(const Record&)> guarded(void (DeviceAgent::*handler)(const Record&));

private:
    // Zone state, guarded by m_configMutex.
    mutable std::mutex m_configMutex;
    std::atomic<bool> m_showZone{true};
    std::atomic<bool> m_subscribed{false};
    PerimeterConfig m_perimeterConfig{};
    std::array<std::string, 4> m_areaSettings;
    TripwireConfig m_tripwireConfig{};
    std::array<std::string, 4> m_lineSettings;
    SmartVfdConfig m_vfdConfig{};
    std::string m_vfdAreaSetting;

    std::string m_login;
    std::string m_password;
    std::string m_url;
    std::string m_vendor;
    std::string m_model;
    std::string m_deviceId;
    std::string m_host;
    int m_port = 80;
    int m_channel = 0;
    std::shared_ptr<Subscriber> m_subscriber;
    std::shared_ptr<AliveGuard> m_alive;

    /** Serialises overlapping starts and stops of the camera link. */
    std::mutex m_subscriptionMutex;
};

template<typename Record>
std::function<void(const Record&)> DeviceAgent::guarded(
    void (DeviceAgent::*handler)(const Record&))
{
    return
        [this, guard = m_alive, handler](const Record& record)
        {
            const std::lock_guard<std::mutex> lock(guard->mutex);
            if (!guard->alive)
                return;
            try
            {
                (this->*handler)(record);
            }
            catch (const std::exception& e)
            {
                logHandlerFailure(e.what());
            }
            catch (...)
            {
                logHandlerFailure("unknown exception");
            }
        };
}

} // namespace nx::vms_server_plugins::analytics::Vigrel
