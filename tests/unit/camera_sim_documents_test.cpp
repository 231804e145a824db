// The simulator's sample documents, scenario files and demo plan. The documents are read back
// with the plugin's own parsers: a sample the plugin cannot read is no sample of the camera.

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "Network/netUtils.h"
#include "camera_sim_demo.h"
#include "camera_sim_documents.h"
#include "camera_sim_scenario.h"
#include "test_support.h"

namespace {

namespace docs = camsim::documents;

// Counts matches that may overlap, because each search resumes one character after the previous
// hit: "aa" occurs 3 times in "aaaa".
size_t occurrences(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Each sample, whether built by a function here or a built-in named document, must open with the
// XML declaration and the namespaced config root and hold exactly one closing tag as its very last
// text.
TEST(CameraSimDocuments, EveryDocumentIsOneConfigRootEndingTheFrame)
{
    std::vector<std::pair<std::string, std::string>> samples = {
        {"portConfig", docs::portConfig(8081)},
        {"unsubscribeAnswer", docs::unsubscribeAnswer()},
        {"faceDetection, three faces", docs::faceDetection(docs::Header(), {{}, {}, {}})},
        {"targetList, empty", docs::targetList(docs::Header(), {})},
    };
    // Every name the simulator lists must resolve to a document; a listed name without one fails
    // here.
    for (const std::string& name: camsim::builtinDocumentNames())
    {
        std::string text;
        ASSERT_TRUE(camsim::builtinDocument(name, &text)) << name;
        samples.emplace_back("builtin:" + name, text);
    }
    const std::string root =
        std::string("<config version=\"1.7\" xmlns=\"") + docs::kNamespace + "\">\n";
    for (const auto& sample: samples)
    {
        const std::string& text = sample.second;
        // A find() result of 0 means the text begins with the declaration directly followed by the
        // root line.
        EXPECT_EQ(0u, text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + root))
            << "case: " << sample.first;
        EXPECT_EQ(1u, occurrences(text, "</config>")) << "case: " << sample.first;
        // "</config>\n" is 10 characters, so finding it at size minus 10 means nothing follows the
        // closing tag.
        EXPECT_EQ(text.size() - 10, text.rfind("</config>\n")) << "case: " << sample.first;
    }
}

TEST(CameraSimDocuments, ConfigurationAnswersReadBackWithThePluginParsers)
{
    int port = 0;
    // The port written into the document must come back unchanged from the plugin's parser.
    ASSERT_TRUE(netUtils::parsePortConfig(docs::portConfig(8081), port));
    EXPECT_EQ(8081, port);

    TripwireConfig tripwire;
    ASSERT_TRUE(netUtils::parseTripwireConfig(docs::tripwireConfig(docs::sampleLines()), tripwire));
    EXPECT_TRUE(tripwire.enabled);
    ASSERT_EQ(2, tripwire.lineCount);
    // The failure messages give the direction text that the sample's numbers are checked against.
    EXPECT_EQ(3, tripwire.lines[0].direction) << "rightortop";
    EXPECT_EQ(2, tripwire.lines[1].direction) << "leftorbotton";
    EXPECT_EQ(1000, tripwire.lines[0].startPoint.x);
    EXPECT_EQ(9000, tripwire.lines[1].endPoint.y);

    PerimeterConfig perimeter;
    // Built disabled, so the parser must read the enabled flag rather than assume it.
    ASSERT_TRUE(netUtils::parsePerimeterConfig(
        docs::perimeterConfig(docs::sampleRegions(), /*enabled*/ false), perimeter));
    EXPECT_FALSE(perimeter.enabled);
    ASSERT_EQ(2, perimeter.regionCount);
    EXPECT_EQ(4, perimeter.regions[0].pointCount);
    EXPECT_EQ(5, perimeter.regions[1].pointCount);
    EXPECT_EQ(7500, perimeter.regions[1].points[3].x);

    SmartVfdConfig vfd;
    // Only the region is set; the other settings stay at their defaults, and detectAlarmMode is
    // compared with the default itself rather than a fixed number.
    docs::VfdSettings settings;
    settings.region = {{100, 200}, {300, 400}};
    ASSERT_TRUE(netUtils::parseSmartVfdConfig(docs::vfdConfig(settings), vfd));
    EXPECT_TRUE(vfd.enabled);
    EXPECT_EQ(settings.detectAlarmMode, vfd.detectAlarmMode);
    EXPECT_EQ(5, vfd.alarmHoldTime);
    EXPECT_EQ(5000, vfd.maxFaceFrame);
    EXPECT_EQ(300, vfd.minFaceFrame);
    EXPECT_EQ(200, vfd.regionTopLeft.y);
    EXPECT_EQ(300, vfd.regionBottomRight.x);
}

TEST(CameraSimDocuments, PushedDocumentsReadBackWithThePluginParsers)
{
    // Channel, mac and time are given values of their own, so each parsed field can be traced back
    // to the header.
    docs::Header header;
    header.channel = 2;
    header.mac = "AA:BB:CC:DD:EE:FF";
    header.currentTime = 1765000000123456;

    std::vector<docs::Target> targets = docs::sampleTargets();
    // Only the second target's type moves into its image data, which gets 5000 bytes; filtering
    // swaps base64 content for a placeholder.
    targets[1].typeInImageData = true;
    targets[1].imageBytes = 5000;
    const std::string list = netUtils::filterBase64Nodes(docs::targetList(header, targets));
    EXPECT_EQ(1u, occurrences(list, "[BASE64_DATA]"));
    PEAResult result;
    // The parser keeps only the requested channel, so asking for channel 1 in a channel 2 document
    // yields false.
    EXPECT_FALSE(netUtils::parsePEATrajectoryData(1, list, result)) << "another channel";
    ASSERT_TRUE(netUtils::parsePEATrajectoryData(2, list, result));
    EXPECT_EQ("PEA", result.smartType);
    EXPECT_EQ(header.currentTime, result.currentTime);
    EXPECT_EQ(header.mac, result.mac);
    ASSERT_EQ(2u, result.targets.size());
    EXPECT_EQ("person", result.targets[0].targetType);
    EXPECT_EQ("car", result.targets[1].targetType) << "read from targetImageData";
    EXPECT_EQ(8500, result.targets[1].bottomRight.x);

    docs::FaceMatch match;
    match.personListType = "blackList";
    const std::string matchText = netUtils::filterBase64Nodes(docs::faceMatch(header, match));
    // A face match carries two images, so two placeholders are expected after filtering.
    EXPECT_EQ(2u, occurrences(matchText, "[BASE64_DATA]")) << "both images";
    VfdMatchEvent event;
    ASSERT_TRUE(netUtils::parseVfdMatchEvent(2, matchText, event));
    EXPECT_EQ(2, event.channelId);
    EXPECT_EQ(match.personId, event.personId);
    EXPECT_EQ("blackList", event.personListType);
    EXPECT_EQ(match.name, event.name);
    EXPECT_EQ(match.age, event.age);
    EXPECT_EQ(match.res, event.res);
    EXPECT_EQ(match.quality, event.quality);
    EXPECT_GT(event.snapTime, 0);

    VfdDetectEvent detection;
    docs::Face face;
    face.targetId = 9;
    // One face with a chosen target id, so the id read back proves which face was parsed.
    ASSERT_TRUE(netUtils::parseVfdDetectEvent(2, docs::faceDetection(header, {face}), detection));
    EXPECT_EQ(9, detection.face.targetId);
    EXPECT_EQ(face.box.bottomRight.y, detection.face.rightBottom.y);

    AlarmStatus alarms;
    // Two entries are on channel 2 and one on channel 1; the parser keeps the two, in document
    // order, so the tripwire entry comes first and the face match entry second.
    ASSERT_TRUE(netUtils::parseAlarmStatus(2,
        docs::alarmStatus({{"tripwireAlarm", 2, true}, {"perimeterAlarm", 1, true},
            {"vfdmatchAlarm", 2, false}}),
        alarms));
    ASSERT_EQ(2u, alarms.alarms.size()) << "only channel 2's states";
    EXPECT_EQ(0, alarms.alarms[0].type);
    EXPECT_TRUE(alarms.alarms[0].active);
    EXPECT_EQ(3, alarms.alarms[1].type);
    EXPECT_FALSE(alarms.alarms[1].active);
    EXPECT_EQ("127.0.0.1", alarms.ipAddress);

    TripwireConfig lines;
    PerimeterConfig regions;
    // One line from (1, 2) to (3, 4) with direction 3 alongside the sample regions; both outputs
    // are filled from a single document.
    ASSERT_TRUE(netUtils::parsePEAConfigChange(2,
        docs::ruleChange(2, docs::sampleRegions(), {{{1, 2}, {3, 4}, 3}}), lines, regions));
    EXPECT_EQ(2, regions.regionCount);
    EXPECT_EQ(1, lines.lineCount);
    EXPECT_EQ(3, lines.lines[0].direction);
    EXPECT_EQ(4, lines.lines[0].endPoint.y);

    SmartVfdConfig vfdRule;
    // The region's bottom-right y of 40 and the disabled flag must both survive the round trip.
    ASSERT_TRUE(netUtils::parseVfdConfigChange(
        2, docs::vfdRuleChange(2, {{10, 20}, {30, 40}}, false), vfdRule));
    EXPECT_FALSE(vfdRule.enabled);
    EXPECT_EQ(40, vfdRule.regionBottomRight.y);

    // A URL holding '&' must come back exactly, so the document builder and parser agree on
    // escaping it.
    EXPECT_EQ("http://a/b?c=1&d=2",
        netUtils::parseSubscriptionAddress(docs::subscriptionAddress("http://a/b?c=1&d=2")));
}

// One scenario using every directive, with comments, a blank line and a final CRLF line end that
// the parser must accept.
TEST(CameraSimScenario, ReadsEveryDirective)
{
    test::TempDir dir;
    // Referred to below by a bare name, which the parser resolves against the directory it is
    // given.
    dir.write("tripwire.xml", "<config>lines</config>\n");
    const std::string text =
        "# a camera that answers late and streams in pieces\n"
        "http-port 8080\n"
        "long-poll-port 8081\n"
        "credentials admin secret\n"
        "\n"
        "answer /GetSmartTripwireConfig tripwire.xml delay 250\n"
        "answer /GetSmartVfdConfig empty status 500 type text/plain\n"
        "answer /GetSmartPerimeterConfig builtin:perimeter-config\n"
        "answer /GetPortConfig text:x endless status 200\n"
        "framing chunked\n"
        "stream-status 200\n"
        "push 100 builtin:target-list\n"
        "push 0 text:<config>a\\nb</config>\n"
        "push 50 file:tripwire.xml split 7\n"
        "repeat\n"
        "end close\n"
        "refuse-after 20\n"
        "accept-after 25\n"
        "close-after 5\n"
        "duration 60\r\n";
    camsim::Scenario scenario;
    std::string error;
    // dir.path() is the base for relative file names such as tripwire.xml.
    ASSERT_TRUE(camsim::parseScenario(text, dir.path(), &scenario, &error)) << error;
    EXPECT_EQ(8080, scenario.httpPort);
    EXPECT_EQ(8081, scenario.longPollPort);
    // The credentials directive turns authentication on as well as storing the password.
    EXPECT_TRUE(scenario.authenticate);
    EXPECT_EQ("secret", scenario.password);
    ASSERT_EQ(4u, scenario.answers.size());
    EXPECT_EQ("<config>lines</config>\n", scenario.answers[0].second.body);
    EXPECT_EQ(250, scenario.answers[0].second.delayMs);
    EXPECT_EQ(500, scenario.answers[1].second.status);
    EXPECT_EQ("text/plain", scenario.answers[1].second.contentType);
    EXPECT_NE(std::string::npos, scenario.answers[2].second.body.find("<perimeter>"));
    EXPECT_FALSE(scenario.answers[2].second.endless);
    // A "text:" source is taken literally, here the single character x.
    EXPECT_EQ("x", scenario.answers[3].second.body);
    EXPECT_TRUE(scenario.answers[3].second.endless);
    EXPECT_EQ(200, scenario.answers[3].second.status);
    EXPECT_EQ(camsim::StreamFraming::Chunked, scenario.script.framing);
    EXPECT_EQ(camsim::StreamEnd::Close, scenario.script.end);
    EXPECT_TRUE(scenario.script.repeat);
    const auto& pieces = scenario.script.pieces;
    // The file is 23 bytes, so split 7 gives 7, 7, 7 and 2 bytes: "<config", ">lines<", "/config",
    // ">\n".
    ASSERT_EQ(2u + 4u, pieces.size()) << "23 bytes in pieces of 7 are four pieces";
    EXPECT_TRUE(pieces[0].make) << "a built-in document is made when written";
    EXPECT_EQ(100, pieces[0].delayMs);
    // The "\n" escape in a text source becomes a real newline.
    EXPECT_EQ("<config>a\nb</config>", pieces[1].data);
    EXPECT_EQ("<config", pieces[2].data);
    EXPECT_EQ(50, pieces[2].delayMs);
    // Only the first piece of a split push keeps the push's delay; the rest follow at once.
    EXPECT_EQ(0, pieces[3].delayMs);
    EXPECT_EQ(">\n", pieces[5].data);
    // close-after is written last yet is the first action, and refuse-after 20 sits at 20000 ms:
    // actions come out ordered by time, in milliseconds.
    ASSERT_EQ(3u, scenario.actions.size());
    EXPECT_EQ(camsim::TimedAction::Kind::CloseLongConnections, scenario.actions[0].kind);
    EXPECT_EQ(20000, scenario.actions[1].atMs);
    EXPECT_EQ(60, scenario.durationSec);
}

TEST(CameraSimScenario, RejectsBadLinesNamingThem)
{
    const struct
    {
        const char* name;
        const char* text;
        const char* error;
    } cases[] = {
        {"unknown directive", "bogus 1\n", "line 1: unknown directive 'bogus'"},
        {"port range", "\nhttp-port 70000\n", "line 2: a port from 0 to 65535 expected"},
        {"port text", "long-poll-port 80x\n", "line 1: a port from 0 to 65535 expected"},
        {"unknown builtin", "push 0 builtin:nothing\n",
            "line 1: unknown built-in document 'builtin:nothing'"},
        {"missing file", "answer /GetPortConfig /no/such/file\n",
            "line 1: cannot read '/no/such/file': No such file or directory"},
        // A folder opens like a file; reading it fails.
        {"folder as a file", "push 0 file:/\n", "line 1: cannot read '/': Is a directory"},
        {"answer status above 599", "answer /GetPortConfig empty status 600\n",
            "line 1: a status from 100 to 599 expected, not '600'"},
        {"answer status below 100", "answer /GetPortConfig empty status 99\n",
            "line 1: a status from 100 to 599 expected, not '99'"},
        {"stream status above 599", "stream-status 600\n",
            "line 1: a status from 100 to 599 expected"},
        {"answer without source", "answer /GetPortConfig\n",
            "line 1: answer PATH SOURCE [status N] [delay MS] [type TYPE] [endless] expected"},
        {"answer option without its value", "answer /GetPortConfig empty endless status\n",
            "line 1: answer PATH SOURCE [status N] [delay MS] [type TYPE] [endless] expected"},
        {"endless answer of nothing", "answer /GetPortConfig empty endless\n",
            "line 1: an endless answer needs a SOURCE that is not empty"},
        {"bad answer option", "answer /GetPortConfig empty colour red\n",
            "line 1: bad answer option 'colour red'"},
        {"push without delay", "push builtin:face-match\n",
            "line 1: push DELAY_MS SOURCE [split BYTES] expected"},
        {"bad end", "end maybe\n", "line 1: end keep-open|close expected"},
        {"repeat of nothing", "repeat\n", "repeat needs at least one push"},
    };
    for (const auto& c: cases)
    {
        camsim::Scenario scenario;
        std::string error;
        // The base directory matters only for file sources; the missing file case uses an absolute
        // path.
        EXPECT_FALSE(camsim::parseScenario(c.text, "/tmp", &scenario, &error))
            << "case: " << c.name;
        EXPECT_EQ(c.error, error) << "case: " << c.name;
    }
}

TEST(CameraSimScenario, TheHelpNamesEveryDirective)
{
    const std::string help = camsim::kScenarioHelp;
    // Spaces on both sides keep a directive from being found inside a longer word of the help.
    for (const std::string& directive: camsim::scenarioDirectives())
        EXPECT_NE(help.find(" " + directive + " "), std::string::npos) << directive;
}

TEST(CameraSimDemo, EveryKindOfMetadataComesWithinTheFirstSecondsOfEachLoop)
{
    const camsim::DemoPlan plan = camsim::builtinDemoPlan();
    // `--seconds 8` from a moment before the loop starts sees the whole window.
    ASSERT_LE(camsim::kDemoShowsEverythingWithinMs, 8000 - 1000);
    EXPECT_EQ(2u, plan.regions.size()) << "two areas as settings";
    EXPECT_EQ(2u, plan.lines.size()) << "two lines as settings";

    const char* alarmNames[] = {"tripwire", "perimeter", "face detection", "face match"};
    // Three consecutive loops are checked, so the plan must repeat each period and not just show
    // everything once.
    for (int loop = 0; loop < 3; ++loop)
    {
        const int start = loop * plan.periodMs;
        const int end = start + camsim::kDemoShowsEverythingWithinMs;
        std::map<std::string, std::set<int>> targetIds;
        bool started[4] = {};
        bool stoppedAfterStart[4] = {};
        // Sampled at the target list interval, the same times at which target lists would be
        // pushed.
        for (int t = start; t <= end; t += plan.targetListIntervalMs)
        {
            for (const docs::Target& target: camsim::demoTargetsAt(plan, t))
                targetIds[target.type].insert(target.id);
            const camsim::DemoAlarms alarms = camsim::demoAlarmsAt(plan, t);
            const bool on[] = {alarms.tripwire, alarms.perimeter, alarms.vfd, alarms.vfdMatch};
            for (int i = 0; i < 4; ++i)
            {
                // The loop opens with every alarm off, so each one here starts and stops.
                if (t == start)
                {
                    EXPECT_FALSE(on[i]) << alarmNames[i] << " at the start of loop " << loop;
                }
                // Uses started from earlier samples only, so an alarm counts as stopped only at a
                // later sample than the one where it came on.
                stoppedAfterStart[i] = stoppedAfterStart[i] || (started[i] && !on[i]);
                started[i] = started[i] || on[i];
            }
        }
        EXPECT_EQ(2u, targetIds["person"].size()) << "two persons in loop " << loop;
        EXPECT_EQ(1u, targetIds["car"].size()) << "a car in loop " << loop;
        EXPECT_EQ(1u, targetIds["motor"].size()) << "a motorbike in loop " << loop;
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_TRUE(started[i]) << alarmNames[i] << " starts in loop " << loop;
            EXPECT_TRUE(stoppedAfterStart[i]) << alarmNames[i] << " stops in loop " << loop;
        }
        // Matches due by the moment before the loop are subtracted, leaving those inside the
        // window; for loop 0 this asks about time -1.
        const int firstMatch = camsim::demoFaceMatchesDue(plan, start - 1);
        const int matches = camsim::demoFaceMatchesDue(plan, end) - firstMatch;
        EXPECT_GE(matches, 2) << "face matches in loop " << loop;
        // People are taken cyclically by match count, so the first two matches of a loop must name
        // different persons.
        EXPECT_NE(plan.people[firstMatch % plan.people.size()].personId,
            plan.people[(firstMatch + 1) % plan.people.size()].personId)
            << "two persons matched in loop " << loop;
    }
}

// Two whole periods sampled at the target list interval, checking the kinds of targets, box bounds
// and that each alarm is seen both off and on.
TEST(CameraSimDemo, TheLoopShowsEveryKindOfTargetAndEveryAlarmComingAndGoing)
{
    const camsim::DemoPlan plan = camsim::builtinDemoPlan();
    std::set<std::string> types;
    // Indexed by alarm and then by its state, false as 0 and true as 1.
    bool seen[4][2] = {};
    for (int t = 0; t < 2 * plan.periodMs; t += plan.targetListIntervalMs)
    {
        for (const docs::Target& target: camsim::demoTargetsAt(plan, t))
        {
            types.insert(target.type);
            EXPECT_LE(target.box.topLeft.x, target.box.bottomRight.x) << "at " << t;
            EXPECT_GE(target.box.topLeft.y, 0) << "at " << t;
            // Boxes must stay inside the 0 to 10000 range the test expects for coordinates.
            EXPECT_LE(target.box.bottomRight.y, 10000) << "at " << t;
        }
        const camsim::DemoAlarms alarms = camsim::demoAlarmsAt(plan, t);
        seen[0][alarms.tripwire] = true;
        seen[1][alarms.perimeter] = true;
        seen[2][alarms.vfd] = true;
        seen[3][alarms.vfdMatch] = true;
    }
    EXPECT_EQ((std::set<std::string>{"car", "motor", "person"}), types);
    const char* names[] = {"tripwire", "perimeter", "vfd", "vfdMatch"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE(seen[i][0]) << names[i] << " is off at some time";
        EXPECT_TRUE(seen[i][1]) << names[i] << " is on at some time";
    }

    AlarmStatus status;
    // The document built from four flags is read on channel 1; four states come back, and the
    // third, set on, is active.
    ASSERT_TRUE(netUtils::parseAlarmStatus(
        1, camsim::demoAlarmDocument(plan, {true, false, true, false}), status));
    ASSERT_EQ(4u, status.alarms.size());
    EXPECT_TRUE(status.alarms[2].active);
}

} // namespace
