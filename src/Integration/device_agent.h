#pragma once

#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nx/kit/json.h>
#include <nx/sdk/analytics/consuming_device_agent.h>
#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/device_info.h>
#include <nx/sdk/ptr.h>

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

    // A handler works in two steps. The first builds, from the camera's record, all that grows
    // with it; it is static, so it touches nothing of the agent and needs none of its locks.
    // The second, a member, only stores or hands over what was built.

    /** A configuration and its zone values for either "showOnCamera", chosen when stored. */
    template<typename Config, typename Values>
    struct ZoneUpdate
    {
        Config config;
        Values shown; //< Built only when the configuration is enabled: else never chosen.
        Values hidden;
    };
    using LineUpdate = ZoneUpdate<TripwireConfig, std::array<std::string, 4>>;
    using AreaUpdate = ZoneUpdate<PerimeterConfig, std::array<std::string, 4>>;
    using VfdAreaUpdate = ZoneUpdate<SmartVfdConfig, std::string>;

    /** A packet for the VMS, not stamped yet, and the diagnostic line written before it. */
    template<typename Packet>
    struct MetadataUpdate
    {
        nx::sdk::Ptr<Packet> packet;
        std::string diagnosticLine; //< Empty: none.
    };
    using ObjectUpdate = MetadataUpdate<nx::sdk::analytics::ObjectMetadataPacket>;
    using EventUpdate = MetadataUpdate<nx::sdk::analytics::EventMetadataPacket>;

    static LineUpdate linesOf(const TripwireConfig& config);
    static AreaUpdate areasOf(const PerimeterConfig& config);
    static VfdAreaUpdate vfdAreaOf(const SmartVfdConfig& config);
    static ObjectUpdate targetPacketOf(const PEAResult& result);
    static ObjectUpdate faceMatchPacketOf(const VfdMatchEvent& event);
    static EventUpdate alarmPacketOf(const AlarmStatus& status);
    /** The error text is short (the host and a fixed text): it is only copied. */
    static std::string errorTextOf(const std::string& error);

    void storeLines(LineUpdate& update);
    void storeAreas(AreaUpdate& update);
    void storeVfdArea(VfdAreaUpdate& update);
    /**
     * Stamps the packet and hands it over: the stamp is taken here, where a closure holds the
     * guard's mutex, so that the packets of all workers reach the VMS in the order of their
     * stamps.
     */
    template<typename Packet>
    void pushMetadata(MetadataUpdate<Packet>& update);
    void onErrorReceived(const std::string& error);

    // The handlers of the records: both steps at once, as a closure takes them in turn.
    void onTripwireConfigReceived(const TripwireConfig& config);
    void onPerimeterConfigReceived(const PerimeterConfig& config);
    void onSmartVfdConfigReceived(const SmartVfdConfig& config);
    void onPEAResultReceived(const PEAResult& result);
    void onAlarmStatusReceived(const AlarmStatus& status);
    void onVfdMatchEventReceived(const VfdMatchEvent& event);

    // `Argument` is the update itself unless the hand-over names another type: a member
    // template (pushMetadata) is then named without its arguments.
    template<typename Record, typename Update, typename Argument = Update&>
    void receive(Update (*build)(const Record&), void (DeviceAgent::*handOver)(Argument),
        const Record& record)
    {
        Update update = build(record);
        (this->*handOver)(update);
    }

    /** Stores a configuration and its values under m_configMutex, with the visibility of now. */
    template<typename Config, typename Values>
    void storeZones(ZoneUpdate<Config, Values>& update, Config& config, Values& values,
        const char* receivedLine);

    /** The initial zone values: labels only, nothing shown. */
    void initZoneSettings();

    /** One line for an exception that a handler let out; the record is dropped. */
    void logHandlerFailure(const char* what) const noexcept;

    /**
     * A subscriber callback that builds the record's update, then hands it over only while this
     * agent is alive, under the guard's mutex; no exception of either step reaches the
     * subscriber's worker. The destructor, which takes that mutex, never waits for a build.
     * `beforeHandOver`, which only tests give, runs between the two steps, outside the mutex.
     */
    template<typename Record, typename Update, typename Argument = Update&>
    std::function<void(const Record&)> guarded(Update (*build)(const Record&),
        void (DeviceAgent::*handOver)(Argument), void (*beforeHandOver)() = nullptr);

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

template<typename Record, typename Update, typename Argument>
std::function<void(const Record&)> DeviceAgent::guarded(Update (*build)(const Record&),
    void (DeviceAgent::*handOver)(Argument), void (*beforeHandOver)())
{
    return
        [this, guard = m_alive, build, handOver, beforeHandOver](const Record& record)
        {
            if (!guard->alive) //< Nothing is built for an agent whose destruction has begun.
                return;
            // Outside the guard's mutex: the agent may be destroyed meanwhile; the build does
            // not touch it.
            std::optional<Update> update;
            std::exception_ptr buildFailure;
            try
            {
                update.emplace(build(record));
            }
            catch (...)
            {
                buildFailure = std::current_exception();
            }
            if (beforeHandOver)
                beforeHandOver();

            // Released before the update is freed, and with it what the update replaced.
            const std::lock_guard<std::mutex> lock(guard->mutex);
            if (!guard->alive)
                return;
            try
            {
                if (buildFailure)
                    std::rethrow_exception(buildFailure);
                (this->*handOver)(*update);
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
