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
        handle(agent, &DeviceAgent::linesOf, &DeviceAgent::storeLines, config);
    }

    static void perimeter(DeviceAgent& agent, const PerimeterConfig& config)
    {
        handle(agent, &DeviceAgent::areasOf, &DeviceAgent::storeAreas, config);
    }

    static void vfd(DeviceAgent& agent, const SmartVfdConfig& config)
    {
        handle(agent, &DeviceAgent::vfdAreaOf, &DeviceAgent::storeVfdArea, config);
    }

    static void targets(DeviceAgent& agent, const PEAResult& result)
    {
        handle(agent, &DeviceAgent::targetPacketOf, &DeviceAgent::pushMetadata, result);
    }

    static void faceMatch(DeviceAgent& agent, const VfdMatchEvent& event)
    {
        handle(agent, &DeviceAgent::faceMatchPacketOf, &DeviceAgent::pushMetadata, event);
    }

    static void alarms(DeviceAgent& agent, const AlarmStatus& status)
    {
        handle(agent, &DeviceAgent::alarmPacketOf, &DeviceAgent::pushMetadata, status);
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

    /**
     * The closures the agent would give its subscriber for target lists and tripwire
     * configurations, with `beforeBuild` run first where the record's update is built.
     */
    template<void (*beforeBuild)()>
    static std::function<void(const PEAResult&)> heldTargetClosure(DeviceAgent& agent)
    {
        return agent.guarded(&heldBuild<PEAResult, &DeviceAgent::targetPacketOf, beforeBuild>,
            &DeviceAgent::pushMetadata);
    }

    template<void (*beforeBuild)()>
    static std::function<void(const TripwireConfig&)> heldTripwireClosure(DeviceAgent& agent)
    {
        return agent.guarded(&heldBuild<TripwireConfig, &DeviceAgent::linesOf, beforeBuild>,
            &DeviceAgent::storeLines);
    }

    /** The running subscriber (empty while idle). */
    static std::shared_ptr<Subscriber> subscriber(const DeviceAgent& agent)
    {
        return agent.m_subscriber;
    }

private:
    /** Builds and hands over as a closure does, without its guard. */
    template<typename Record, typename Update, typename Argument>
    static void handle(DeviceAgent& agent, Update (*build)(const Record&),
        void (DeviceAgent::*handOver)(Argument), const Record& record)
    {
        Update update = build(record);
        (agent.*handOver)(update);
    }

    /** A build that runs `beforeBuild` first: a closure takes only a plain function. */
    template<typename Record, auto build, void (*beforeBuild)()>
    static auto heldBuild(const Record& record)
    {
        beforeBuild();
        return build(record);
    }
};

} // namespace nx::vms_server_plugins::analytics::Vigrel
