#pragma once

// Tests drive a device agent's handlers directly, as its callback closures would, and read the
// zone state that the VMS otherwise sees only while the camera link runs.

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Integration/device_agent.h"

namespace nx::vms_server_plugins::analytics::Vigrel {

struct DeviceAgentTestAccess
{
    struct ZoneValues
    {
        std::array<std::string, 4> areas;
        std::array<std::string, 4> lines;
        std::string vfdArea;
    };

    static ZoneValues zoneValues(const DeviceAgent& agent)
    {
        const std::lock_guard<std::mutex> lock(agent.m_configMutex);
        return {agent.m_areaSettings, agent.m_lineSettings, agent.m_vfdAreaSetting};
    }

    static bool showZone(const DeviceAgent& agent) { return agent.m_showZone; }

    static void tripwire(DeviceAgent& agent, const TripwireConfig& config)
    {
        agent.onTripwireConfigReceived(config);
    }

    static void perimeter(DeviceAgent& agent, const PerimeterConfig& config)
    {
        agent.onPerimeterConfigReceived(config);
    }

    static void vfd(DeviceAgent& agent, const SmartVfdConfig& config)
    {
        agent.onSmartVfdConfigReceived(config);
    }

    static void targets(DeviceAgent& agent, const PEAResult& result)
    {
        agent.onPEAResultReceived(result);
    }

    static void faceMatch(DeviceAgent& agent, const VfdMatchEvent& event)
    {
        agent.onVfdMatchEventReceived(event);
    }

    static void alarms(DeviceAgent& agent, const AlarmStatus& status)
    {
        agent.onAlarmStatusReceived(status);
    }

    static void error(DeviceAgent& agent, const std::string& text)
    {
        agent.onErrorReceived(text);
    }

    /** The closure the agent would give its subscriber for target lists. */
    static std::function<void(const PEAResult&)> targetClosure(DeviceAgent& agent)
    {
        return agent.guarded(&DeviceAgent::targetPacketOf, &DeviceAgent::pushMetadata);
    }

    /** A step of a held closure that holds nothing. */
    static void noStep() {}

    /**
     * The closures the agent would give its subscriber for a kind of packet (target lists,
     * alarm states, face matches) and for tripwire configurations, with `beforeBuild` run first
     * where the record's update is built, and `beforeHandOver` once the build has returned,
     * outside the guard's mutex, before the update is handed over.
     */
    template<typename Record, void (*beforeBuild)(), void (*beforeHandOver)() = nullptr>
    static std::function<void(const Record&)> heldPacketClosure(DeviceAgent& agent)
    {
        constexpr auto build = packetBuildOf(static_cast<const Record*>(nullptr));
        return agent.guarded(
            &heldBuild<Record, build, beforeBuild>, &DeviceAgent::pushMetadata, beforeHandOver);
    }

    template<void (*beforeBuild)()>
    static std::function<void(const TripwireConfig&)> heldTripwireClosure(DeviceAgent& agent)
    {
        return agent.guarded(
            &heldBuild<TripwireConfig, &DeviceAgent::linesOf, beforeBuild>,
            &DeviceAgent::storeLines);
    }

    /** The running subscriber (empty while idle). */
    static std::shared_ptr<Subscriber> subscriber(const DeviceAgent& agent)
    {
        return agent.m_subscriber;
    }

private:
    /** The build of each kind of packet, chosen by the record's type. */
    static constexpr auto packetBuildOf(const PEAResult*) { return &DeviceAgent::targetPacketOf; }
    static constexpr auto packetBuildOf(const AlarmStatus*) { return &DeviceAgent::alarmPacketOf; }
    static constexpr auto packetBuildOf(const VfdMatchEvent*)
    {
        return &DeviceAgent::faceMatchPacketOf;
    }

    /** A build after a step: a closure takes only a plain function. */
    template<typename Record, auto build, void (*beforeBuild)()>
    static auto heldBuild(const Record& record)
    {
        beforeBuild();
        return build(record);
    }
};

} // namespace nx::vms_server_plugins::analytics::Vigrel
