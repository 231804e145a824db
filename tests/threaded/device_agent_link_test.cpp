// A device agent against the simulated camera: the camera link starts and stops as the VMS
// asks for metadata, configuration answers become zone values, pushed documents become packets.

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "device_agent_link_fixture.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
namespace docs = camsim::documents;

namespace {

// Coordinate texts in the full precision that the zone values are expected to contain.
const std::string kP1 = "0.10000000000000001";
const std::string kP8 = "0.80000000000000004";
const std::string kP9 = "0.90000000000000002";

// Builds one zone value as the agent writes it: the figure's fields, then the label, then the
// visibility flag.
std::string figureValue(const std::string& figure, const std::string& label, bool visible)
{
    return R"({"figure": {)" + figure + R"(}, "label": ")" + label + R"(", "showOnCamera": )"
        + (visible ? "true" : "false") + "}";
}

/** The nine values that the simulator's sample configuration gives. */
std::map<std::string, std::string> sampleZoneValues(bool visible)
{
    // The value that a line missing from the configuration gets: both directions and two zero
    // points.
    const std::string emptyLine =
        R"("color": "#ff7f50", "direction": "both", "points": [[0, 0], [0, 0]], )"
        R"("type": "LineFigure")";
    const std::string emptyArea = R"("color": "#d43334", "points": [], "type": "PolygonFigure")";
    // A std::map keeps its keys sorted, so comparing whole maps checks all nine names and values,
    // and iterating it gives a fixed name order.
    return {
        {"Area 1", figureValue(R"("color": "#d43334", "points": [[0.050000000000000003, )"
            R"(0.050000000000000003], [0.45000000000000001, 0.050000000000000003], )"
            R"([0.45000000000000001, 0.45000000000000001], [0.050000000000000003, )"
            R"(0.45000000000000001]], "type": "PolygonFigure")", "Area 1", visible)},
        {"Area 2", figureValue(R"("color": "#d43334", "points": [[0.55000000000000004, )"
            R"(0.14999999999999999], [0.94999999999999996, 0.14999999999999999], )"
            R"([0.94999999999999996, 0.59999999999999998], [0.75, 0.69999999999999996], )"
            R"([0.55000000000000004, 0.59999999999999998]], "type": "PolygonFigure")",
            "Area 2", visible)},
        {"Area 3", figureValue(emptyArea, "Area 3", visible)},
        {"Area 4", figureValue(emptyArea, "Area 4", visible)},
        {"Line 1", figureValue(R"("color": "#ff7f50", "direction": "right", "points": [[)" + kP1
            + ", " + kP8 + "], [" + kP9 + ", " + kP8 + R"(]], "type": "LineFigure")", "Line 1",
            visible)},
        {"Line 2", figureValue(R"("color": "#ff7f50", "direction": "left", "points": )"
            R"([[0.69999999999999996, )" + kP1 + "], [0.69999999999999996, " + kP9
            + R"(]], "type": "LineFigure")", "Line 2", visible)},
        {"Line 3", figureValue(emptyLine, "Line 3", visible)},
        {"Line 4", figureValue(emptyLine, "Line 4", visible)},
        {"Face Recognition Area", figureValue(R"("color": "#51d433", "points": [[)" + kP1 + ", "
            + kP1 + "], [" + kP9 + ", " + kP9 + R"(]], "type": "BoxFigure")",
            "Face Recognition Area", visible)},
    };
}

/** "showOnCamera" of the nine values in name order, as "t"/"f". */
std::string visibilities(const std::map<std::string, std::string>& values)
{
    // One character per value, in map key order; for example, nine hidden zones give "fffffffff".
    std::string flags;
    for (const auto& [name, value]: values)
        flags += value.find(R"("showOnCamera": true)") != std::string::npos ? 't' : 'f';
    return flags;
}

// These predicates let waitForPacket tell object packets from event packets.
bool hasObjects(const test::HostPacket& packet) { return !packet.objects.empty(); }
bool hasEvents(const test::HostPacket& packet) { return !packet.events.empty(); }

using DeviceAgentLinkTest = test::DeviceAgentLinkTest;

TEST_F(DeviceAgentLinkTest, ConfigurationAnswersBecomeTheNineZoneValues)
{
    // Before the link starts, the agent offers no plugin-side values at all.
    EXPECT_TRUE(test::pluginSideValues(*m_agent).empty()) << "idle: no values";

    startAndWaitSubscribed();
    EXPECT_EQ(sampleZoneValues(true), test::pluginSideValues(*m_agent));

    // The credentials and the channel reach the camera: its requests name channel 1.
    EXPECT_EQ(1u, m_camera.requestsTo("/GetPortConfig/1").size());
    // Requests must reach both configuration paths of channel 1, each exactly once.
    EXPECT_EQ(1u, m_camera.requestsTo("/GetSmartTripwireConfig/1").size());
}

TEST_F(DeviceAgentLinkTest, NineInitialValuesOnceTheLinkRunsBeforeAnyConfiguration)
{
    // No configuration arrives before the values are read: the first port answer is late
    // beyond the request's time-out, and the next cycle finds it answered at once.
    Vigrel::SubscriberTiming timing = test::fastSubscriberTiming();
    // Short time-outs let the delayed port answer expire the first request quickly, so the test
    // does not wait on the default timing.
    timing.shortConnectTimeoutSec = 2;
    timing.shortTotalTimeoutSec = 2;
    test::ScopedSubscriberTiming scopedTiming(timing); //< For the link that request() starts.
    // The fourth field delays this answer; the first cycle therefore reads the values before any
    // configuration has arrived.
    m_camera.setAnswer("/GetPortConfig",
        {200, docs::portConfig(m_camera.longPollPort()), "application/xml", 600000});
    request({}, {Vigrel::strTripwireAlarm}); //< Event types alone start the link too.

    const auto values = waitForPluginSideValues();
    ASSERT_EQ(9u, values.size());
    EXPECT_EQ(R"({"label": "Tripwire 2", "showOnCamera": false})", values.at("Line 2"));
    EXPECT_EQ(R"({"label": "Area 4", "showOnCamera": false})", values.at("Area 4"));
    EXPECT_EQ(R"({"label": "Face Recognition Area", "showOnCamera": false})",
        values.at("Face Recognition Area"));
    // With the delay removed, the next cycle gets its port answer at once and opens the long
    // connection.
    m_camera.clearAnswer("/GetPortConfig");
    EXPECT_TRUE(m_camera.waitForLongConnections(1, 20000));
}

TEST_F(DeviceAgentLinkTest, ShowZoneChoiceAppliesToValuesAndLaterConfigurations)
{
    startAndWaitSubscribed();

    // Hiding the zones rewrites every stored value, so all nine now read false.
    ASSERT_TRUE(test::applySettings(*m_agent, {{"ShowZone", "Hide"}}));
    EXPECT_EQ(sampleZoneValues(false), test::pluginSideValues(*m_agent));

    // A rule change pushed while hidden stays hidden.
    m_camera.push(docs::ruleChange(1, docs::sampleRegions(), {{{0, 0}, {10000, 10000}, 2}}));
    // A second "Received tripwire config" line means the pushed rule change has been stored.
    ASSERT_TRUE(test::waitUntil([this]() { return m_log.count("Received tripwire config") == 2; }));
    EXPECT_EQ("fffffffff", visibilities(test::pluginSideValues(*m_agent)));

    // "sHOW" is accepted as Show, so the choice is matched regardless of letter case.
    ASSERT_TRUE(test::applySettings(*m_agent, {{"ShowZone", "sHOW"}}));
    EXPECT_EQ("ttttttttt", visibilities(test::pluginSideValues(*m_agent)));

    {
        // For this block only, the ini default is switched off, and "Default" takes its visibility
        // from that switch.
        test::ScopedSwitch scoped(Vigrel::ini().defaultShowZone, false);
        ASSERT_TRUE(test::applySettings(*m_agent, {{"ShowZone", "Default"}}));
        EXPECT_EQ("fffffffff", visibilities(test::pluginSideValues(*m_agent)));
    }
}

TEST_F(DeviceAgentLinkTest, PluginSideReadLogsNothingWithoutDiagnostics)
{
    startAndWaitSubscribed();
    test::pluginSideValues(*m_agent);
    // Reading the values logs nothing while diagnostics are off.
    EXPECT_FALSE(m_log.contains("Plugin-side settings provided."));
}

/** Diagnostics on for the agent's whole life: the workers read the switch too. */
class DiagnosingDeviceAgentLinkTest: public DeviceAgentLinkTest
{
protected:
    // As a fixture member, the switch is on from the fixture's construction until its destruction,
    // which covers SetUp, the test and TearDown.
    test::ScopedEnableOutput m_output{true};
};

TEST_F(DiagnosingDeviceAgentLinkTest, EveryPluginSideReadLogsOneLine)
{
    startAndWaitSubscribed();
    test::pluginSideValues(*m_agent);
    test::pluginSideValues(*m_agent);
    EXPECT_EQ(2, m_log.count("Plugin-side settings provided."));
}

TEST_F(DeviceAgentLinkTest, TargetListsBecomeObjectPacketsWithStableTracks)
{
    startAndWaitSubscribed();
    // The second document holds a single target, so a packet with one object shows that both
    // documents have been handled.
    m_camera.push(docs::targetList(docs::Header(), docs::sampleTargets()));
    m_camera.push(docs::targetList(docs::Header(), {docs::Target()}));

    ASSERT_TRUE(m_handler->waitForPacket(
        [](const test::HostPacket& p) { return p.objects.size() == 1; }));
    const auto packets = m_handler->packets();
    ASSERT_EQ(2u, packets.size());
    ASSERT_EQ(2u, packets[0].objects.size());

    const auto& person = packets[0].objects[0];
    EXPECT_EQ("nx.base.Person", person.typeId);
    // The track ID is expected to stay the same for this target across packets, as checked at the
    // end of the test.
    EXPECT_EQ("00000000-001a-2b3c-4d5e-000000000001", person.trackId);
    test::expectBox({0.4f, 0.4f, 0.1f, 0.2f}, person.box, "person");

    const auto& car = packets[0].objects[1];
    EXPECT_EQ("nx.base.Car", car.typeId);
    EXPECT_EQ("00000000-001a-2b3c-4d5e-000000000002", car.trackId);
    test::expectBox({0.6f, 0.5f, 0.25f, 0.25f}, car.box, "car");

    EXPECT_EQ(person.trackId, packets[1].objects[0].trackId);
}

TEST_F(DeviceAgentLinkTest, FaceMatchBecomesOneFaceObjectWithFourAttributes)
{
    startAndWaitSubscribed();
    docs::FaceMatch match;
    // The camera's "blackList" must appear as the attribute value "Block list".
    match.personListType = "blackList";
    m_camera.push(docs::faceMatch(docs::Header(), match));

    test::HostPacket packet;
    ASSERT_TRUE(m_handler->waitForPacket(hasObjects, &packet));
    ASSERT_EQ(1u, packet.objects.size());
    const auto& face = packet.objects[0];
    EXPECT_EQ("zok.base.Face", face.typeId);
    // Only the beginning of the track ID is checked, through rfind at position 0.
    EXPECT_EQ(0u, face.trackId.rfind("001a2b3c-4d5e-0000-0007-02", 0)) << face.trackId;
    // A face match has no box of its own, so its object covers the whole frame.
    test::expectBox({0, 0, 1, 1}, face.box, "face");
    const std::vector<std::pair<std::string, std::string>> attributes = {
        {"personListType", "Block list"},
        {"name", "Alice Example"},
        {"sex", "female"},
        {"remarks", "visitor"},
    };
    // The attributes are compared as an ordered list, so both their order and their values must
    // match.
    EXPECT_EQ(attributes, face.attributes);
}

TEST_F(DeviceAgentLinkTest, AlarmStatesBecomeEventsAndFaceDetectionsNothing)
{
    startAndWaitSubscribed();
    // The face detection is pushed first and must give no packet; the alarm states follow it.
    m_camera.push(docs::faceDetection(docs::Header(), {docs::Face()}));
    m_camera.push(docs::alarmStatus({
        {"tripwireAlarm", 1, true},
        {"perimeterAlarm", 1, false},
        {"vfdAlarm", 1, true},
        {"vfdmatchAlarm", 1, false},
    }));

    test::HostPacket packet;
    ASSERT_TRUE(m_handler->waitForPacket(hasEvents, &packet));
    // There is one event for each alarm, in the order the document lists them; a true state gives
    // "started" and a false one "stopped".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Line Crossing started", "nx.brelo_zok.PEA.tripwireAlarm_1"},
        {"Perimeter Intrusion stopped", "nx.brelo_zok.PEA.perimeterAlarm_1"},
        {"Face Detect alarm started", "nx.brelo_zok.VFD.VfdDetectAlarm_1"},
        {"Face Recognition alarm stopped", "nx.brelo_zok.VFD.VfdMatchAlarm_1"},
    };
    std::vector<std::pair<std::string, std::string>> actual;
    for (const auto& event: packet.events)
        actual.emplace_back(event.description, event.key);
    EXPECT_EQ(expected, actual);

    // Documents are handled in order: the face detection came first and gave nothing.
    EXPECT_EQ(1u, m_handler->packets().size());
}

TEST_F(DeviceAgentLinkTest, FurtherRequestsWhileSubscribedChangeNothing)
{
    startAndWaitSubscribed();
    // Keeping the subscriber lets the test check that a later request does not replace it.
    const auto subscriber = Access::subscriber(*m_agent);

    request({Vigrel::strCar}, {Vigrel::strPerimeterAlarm});
    EXPECT_EQ(subscriber, Access::subscriber(*m_agent));
    // Only one request is logged, and the second request must not reach the "already running"
    // path.
    EXPECT_EQ(1, m_log.count("NeededMetadataTypes 1 objectTypeIds, 1 eventTypeIds"));
    EXPECT_FALSE(m_log.contains("Subscriber is already running."));
    EXPECT_EQ(1u, m_camera.requestsTo("/GetPortConfig").size());
    EXPECT_EQ(1, m_camera.openLongConnections());
}

TEST_F(DeviceAgentLinkTest, StopAndStartAgainFetchesTheConfigurationAnew)
{
    startAndWaitSubscribed();
    // A weak_ptr keeps the test from owning the subscriber, so its expiry shows that the agent
    // released it.
    const std::weak_ptr<Vigrel::Subscriber> first = Access::subscriber(*m_agent);

    stopLink();
    EXPECT_EQ(1, m_log.count("IPC Subscription stopped."));
    EXPECT_EQ(nullptr, Access::subscriber(*m_agent));
    EXPECT_TRUE(first.expired()) << "the worker was joined and the subscriber dropped";
    EXPECT_TRUE(test::pluginSideValues(*m_agent).empty());
    // The last values stay while idle.
    EXPECT_EQ(sampleZoneValues(true).at("Line 1"), Access::zoneValues(*m_agent).lines[0]);

    // The new answer has one line, from (0, 5000) to (10000, 5000) with direction "none"; it is
    // expected as points [0, 0.5] and [1, 0.5] with direction "both".
    m_camera.setAnswer("/GetSmartTripwireConfig",
        {200, docs::tripwireConfig({{{0, 5000}, {10000, 5000}, "none"}})});
    startAndWaitSubscribed();
    ASSERT_TRUE(test::waitUntil([this]() { return m_log.count("Received tripwire config") == 2; }));
    // Each start fetches the port configuration again, so two starts give two requests.
    EXPECT_EQ(2u, m_camera.requestsTo("/GetPortConfig").size());
    EXPECT_EQ(R"({"figure": {"color": "#ff7f50", "direction": "both", "points": [[0, 0.5], )"
        R"([1, 0.5]], "type": "LineFigure"}, "label": "Line 1", "showOnCamera": true})",
        test::pluginSideValues(*m_agent).at("Line 1"));
    // The second line is missing from the new answer, so it gets the value of an empty line.
    EXPECT_EQ(figureValue(R"("color": "#ff7f50", "direction": "both", "points": [[0, 0], )"
        R"([0, 0]], "type": "LineFigure")", "Line 2", true),
        test::pluginSideValues(*m_agent).at("Line 2"));

    // Pushed documents reach the agent through the new subscriber.
    m_camera.push(docs::alarmStatus({{"perimeterAlarm", 1, true}}));
    ASSERT_TRUE(m_handler->waitForPacket(hasEvents));
}

TEST_F(DeviceAgentLinkTest, OverlappingStartsAndStopsKeepOneSubscriberAtMost)
{
    // Every long connection ends at once, so each stop finds the worker between requests.
    camsim::LongPollScript script;
    script.end = camsim::StreamEnd::Close;
    m_camera.setLongPollScript(script);

    constexpr int kThreads = 4;
    constexpr int kRounds = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [this, t]()
            {
                for (int round = 0; round < kRounds; ++round)
                {
                    // The parity of round + t decides each call: thread 0 starts in round 0 while
                    // thread 1 stops, so starts and stops from different threads overlap.
                    const bool start = (round + t) % 2 == 0;
                    // A call with an empty type list stops the link, and a call naming a type
                    // starts it.
                    m_agent->setNeededMetadataTypes(
                        test::metadataTypes(start ? std::vector<std::string>{"nx.base.Car"}
                            : std::vector<std::string>{}, {}).get());
                }
            });
    }
    for (auto& thread: threads)
        thread.join();
    // A final empty request stops whatever link the last interleaving left running.
    request({});

    EXPECT_EQ(nullptr, Access::subscriber(*m_agent));
    const int starts = m_log.count("Starting subscription to 127.0.0.1");
    EXPECT_GT(starts, 0);
    // Each start logged must be matched by one stop, which leaves at most one subscriber alive at
    // any time.
    EXPECT_EQ(starts, m_log.count("IPC Subscription stopped."));
    EXPECT_FALSE(m_log.contains("Subscriber is already running."));
}

} // namespace
