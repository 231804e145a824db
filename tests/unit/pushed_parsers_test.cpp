// The parsers of the documents that the camera pushes on the long connection.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Network/netUtils.h"
#include "log_escape.h"
#include "costly_markup.h"
#include "test_support.h"

namespace {

// The channel the parsers are told to accept in most cases. The channelId elements in the
// documents are compared with this value.
constexpr int kChannel = 1;

// Wraps a body in the XML declaration and the config root with its version and namespace, ahead of
// the body and the closing tag.
std::string pushed(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<config version=\"1.7\" xmlns=\"http://www.ipc.com/ver10\">\n" + body + "</config>\n";
}

// One region item; its point element holds the point items.
std::string regionItem(const std::string& points)
{
    return "<item><point>" + points + "</point></item>";
}

// The coordinates are passed as text, so unreadable values such as "abc" can be tried.
std::string pointItem(const std::string& x, const std::string& y)
{
    return "<item><x>" + x + "</x><y>" + y + "</y></item>";
}

// The direction is passed as text, so both numbers and words can be tried.
std::string lineItem(int x1, int y1, int x2, int y2, const std::string& direct)
{
    return "<item><line><x1>" + std::to_string(x1) + "</x1><y1>" + std::to_string(y1)
        + "</y1><x2>" + std::to_string(x2) + "</x2><y2>" + std::to_string(y2) + "</y2><Direct>"
        + direct + "</Direct></line></item>";
}

// enable defaults to "true"; "1" and other texts can be passed for the flag cases.
std::string perimeterRule(const std::string& items, const std::string& enable = "true")
{
    return "<perimeterRule><enable>" + enable + "</enable><boundaryPara>" + items
        + "</boundaryPara></perimeterRule>";
}

std::string tripwireRule(const std::string& items, const std::string& enable = "true")
{
    return "<tripwireRule><enable>" + enable + "</enable><linePara>" + items
        + "</linePara></tripwireRule>";
}

// `where` names the point in the failure message, since several points are checked with the same
// call.
void expectPoint(const Point& point, int x, int y, const std::string& where)
{
    EXPECT_EQ(point.x, x) << where;
    EXPECT_EQ(point.y, y) << where;
}

// Every pushed parser, with a document body that it accepts.
struct PushedParser
{
    const char* name;
    // False only for AlarmStatus, which has no document-wide channel check and instead filters its
    // alarm elements by their id.
    bool checksChannelId;
    std::string body;
    // Each lambda builds fresh output records, so every call starts from default values and the
    // parsers share one signature.
    std::function<bool(int, const std::string&)> parse;
};

// Every body here is the smallest one that its parser accepts, so a failure in the shared tests
// comes from the part under test, not from a missing block.
std::vector<PushedParser> pushedParsers()
{
    return {
        {"PEAConfigChange", true,
            perimeterRule(regionItem(pointItem("1", "2"))) + tripwireRule(lineItem(1, 2, 3, 4, "1")),
            [](int channel, const std::string& text)
            {
                TripwireConfig tripwire;
                PerimeterConfig perimeter;
                return netUtils::parsePEAConfigChange(channel, text, tripwire, perimeter);
            }},
        {"VfdConfigChange", true, "<vfdRule><enable>true</enable></vfdRule>",
            [](int channel, const std::string& text)
            {
                SmartVfdConfig config;
                return netUtils::parseVfdConfigChange(channel, text, config);
            }},
        {"PEATrajectoryData", true, "<smartType>PEA</smartType><traject/>",
            [](int channel, const std::string& text)
            {
                PEAResult result;
                return netUtils::parsePEATrajectoryData(channel, text, result);
            }},
        {"VfdDetectEvent", true, "<smartType>VFD</smartType><listInfo/>",
            [](int channel, const std::string& text)
            {
                VfdDetectEvent event;
                return netUtils::parseVfdDetectEvent(channel, text, event);
            }},
        {"VfdMatchEvent", true, "<smartType>VFD_MATCH</smartType>",
            [](int channel, const std::string& text)
            {
                VfdMatchEvent event;
                return netUtils::parseVfdMatchEvent(channel, text, event);
            }},
        {"AlarmStatus", false, "<alarmStatusInfo/>",
            [](int channel, const std::string& text)
            {
                AlarmStatus status;
                return netUtils::parseAlarmStatus(channel, text, status);
            }},
    };
}

} // namespace

// Read as a number, channelId takes its leading digits after any leading blanks. Text with no
// digits, or a value outside the 32-bit range, is refused. A missing or empty channelId is
// accepted. In each case the outcome comes with no log line.
TEST(PushedChannelCheck, ChannelIdDecidesForEveryParser)
{
    const struct
    {
        const char* name;
        std::string channelElement;
        bool expected;
    } cases[] = {
        {"same channel", "<channelId>1</channelId>", true},
        {"other channel", "<channelId>2</channelId>", false},
        {"digit then letters reads as 1", "<channelId>1abc</channelId>", true},
        {"leading blank skipped", "<channelId> 1</channelId>", true},
        {"no digits", "<channelId>abc</channelId>", false},
        {"out of 32-bit range", "<channelId>99999999999</channelId>", false},
        {"no channelId", "", true},
        {"empty channelId counts as missing", "<channelId></channelId>", true},
    };
    for (const auto& parser: pushedParsers())
    {
        for (const auto& c: cases)
        {
            // The alarm status filters its alarm elements by channel instead.
            const bool expected = parser.checksChannelId ? c.expected : true;
            // The capture is made fresh for each case, so the empty-log check sees only that
            // case's lines.
            test::LogCapture log;
            EXPECT_EQ(parser.parse(kChannel, pushed(c.channelElement + parser.body)), expected)
                << "parser: " << parser.name << ", case: " << c.name;
            EXPECT_TRUE(log.lines().empty()) << "parser: " << parser.name << ", case: " << c.name;
        }
    }
}

// With channelId 3 in the document, the parse must succeed for argument 3 and fail for argument 1,
// which rules out a parser that only accepts channel 1.
TEST(PushedChannelCheck, ChannelArgumentIsComparedNotAssumed)
{
    for (const auto& parser: pushedParsers())
    {
        if (!parser.checksChannelId)
            continue;
        const std::string text = pushed("<channelId>3</channelId>" + parser.body);
        EXPECT_TRUE(parser.parse(3, text)) << "parser: " << parser.name;
        EXPECT_FALSE(parser.parse(1, text)) << "parser: " << parser.name;
    }
}

TEST(PushedLogLines, FailuresWriteOnlyTheDocumentLines)
{
    // The smartType element is never closed, so the library rejects the document. The leading
    // blanks show that the logged document is the text as received.
    const std::string broken = "  <config><smartType>PEA</config>";
    const std::string commentOnly = "<!-- nothing but a comment -->";
    for (const auto& parser: pushedParsers())
    {
        for (const bool enableOutput: {false, true})
        {
            test::ScopedEnableOutput output(enableOutput);
            test::LogCapture log;
            EXPECT_FALSE(parser.parse(kChannel, broken)) << "parser: " << parser.name;
            const auto lines = log.lines();
            const auto messages = log.messages();
            // With output disabled only the failure line is written; enabling output adds the
            // document line.
            ASSERT_EQ(messages.size(), enableOutput ? 2u : 1u)
                << "parser: " << parser.name << ", enableOutput: " << enableOutput;
            EXPECT_EQ(messages[0].rfind("Failed to parse XML data: ", 0), 0u)
                << "parser: " << parser.name;
            EXPECT_GT(messages[0].size(), std::string("Failed to parse XML data: ").size())
                << "the library's error text follows; parser: " << parser.name;
            // The document as received, before its leading blanks were dropped.
            if (enableOutput)
            {
                EXPECT_EQ(messages[1], "XML data: " + broken) << "parser: " << parser.name;
            }
            for (const auto& line: lines)
                EXPECT_EQ(line.rfind("[netUtils] [netUtils] [", 0), 0u) << line;

            // Cleared so that the comment-only parse below is checked alone.
            log.clear();
            EXPECT_FALSE(parser.parse(kChannel, commentOnly)) << "parser: " << parser.name;
            // A document with no root element writes this single line and no document line,
            // whether output is enabled or not.
            EXPECT_EQ(log.messages(),
                std::vector<std::string>{"Invalid XML format: No root element."})
                << "parser: " << parser.name;
        }
    }
}

// A text refused for passing a bound fails exactly like one the library cannot parse. The failure
// line ends in the refusal text, and with output enabled the document line carries the text
// escaped by escapeForLog.
TEST(PushedLogLines, DocumentOverABoundFailsAsOneThatDoesNotParse)
{
    const std::string kReferenceLine = "Failed to parse XML data: more than 8 bytes of "
        "character-reference search per byte of text";
    // 300 attributes pass the bound of 256; 70000 elements pass the 65536-node bound.
    const std::string manyAttributes = "<e" + test::attributes(300) + "/>";
    const std::string manyElements = test::repeated("<n/>", 70000);
    const struct
    {
        const char* name;
        std::string extra;
        std::string line;
    } cases[] = {
        {"attributes", manyAttributes,
            "Failed to parse XML data: more than 256 attributes on one element"},
        {"nodes", manyElements, "Failed to parse XML data: more than 65536 nodes"},
        {"attributes on an end tag", "<e></e" + test::attributes(300) + ">",
            "Failed to parse XML data: more than 256 attributes on one element"},
        {"end tags closed as elements", test::repeated("</n/>", 70000),
            "Failed to parse XML data: more than 65536 nodes"},
        {"character references never closed", "<x>" + test::repeated("&#", 4000) + "</x>",
            kReferenceLine},
        {"the same in a duplicate attribute",
            "<x a=\"" + test::repeated("&#", 4000) + "\" a=\"\"/>", kReferenceLine},
    };
    for (const auto& parser: pushedParsers())
    {
        for (const auto& c: cases)
        {
            for (const bool enableOutput: {false, true})
            {
                test::ScopedEnableOutput output(enableOutput);
                test::LogCapture log;
                // The same body without the extra markup is delivered.
                const std::string text = pushed(parser.body + c.extra);
                EXPECT_FALSE(parser.parse(kChannel, text))
                    << "parser: " << parser.name << ", case: " << c.name;
                std::vector<std::string> expected{c.line};
                if (enableOutput)
                    expected.push_back("XML data: " + nx::vms_server_plugins::analytics::Vigrel::escapeForLog(text));
                EXPECT_EQ(log.messages(), expected)
                    << "parser: " << parser.name << ", case: " << c.name;
            }
        }
    }
}

// Region and line ids are given by position from 1. A point with an unreadable x keeps x at 0 and
// is still counted. The tripwire enable flag takes "1" as true. A numeric direction is kept as
// sent, and a word gives 0.
TEST(PEAConfigChange, ReadsBothRulesAsTheCameraSendsThem)
{
    const std::string text = pushed("<channelId>1</channelId>"
        + perimeterRule(regionItem(pointItem("100", "200") + pointItem("300", "400")
            + pointItem("abc", "600")))
        + tripwireRule(lineItem(10, 20, 30, 40, "3") + lineItem(50, 60, 70, 80, "rightortop"),
            "1"));
    TripwireConfig tripwire;
    PerimeterConfig perimeter;
    ASSERT_TRUE(netUtils::parsePEAConfigChange(kChannel, text, tripwire, perimeter));

    EXPECT_TRUE(perimeter.enabled);
    ASSERT_EQ(perimeter.regionCount, 1);
    const BoundaryInfo& region = perimeter.regions[0];
    EXPECT_EQ(region.id, 1);
    EXPECT_EQ(region.pointCount, 3);
    ASSERT_EQ(region.points.size(), 3u);
    expectPoint(region.points[0], 100, 200, "point 0");
    expectPoint(region.points[1], 300, 400, "point 1");
    expectPoint(region.points[2], 0, 600, "an unreadable x stays 0, the point still counts");
    EXPECT_EQ(perimeter.regions[1].id, 0);
    EXPECT_TRUE(region.color.empty());

    EXPECT_TRUE(tripwire.enabled) << "enable text \"1\"";
    ASSERT_EQ(tripwire.lineCount, 2);
    EXPECT_EQ(tripwire.lines[0].id, 1);
    expectPoint(tripwire.lines[0].startPoint, 10, 20, "line 0 start");
    expectPoint(tripwire.lines[0].endPoint, 30, 40, "line 0 end");
    EXPECT_EQ(tripwire.lines[0].direction, 3) << "the number is kept as sent";
    EXPECT_EQ(tripwire.lines[1].id, 2);
    EXPECT_EQ(tripwire.lines[1].direction, 0) << "words are not mapped in a pushed change";
    EXPECT_TRUE(tripwire.lines[0].color.empty());
}

// Regions and lines stop at four slots, and the fifth item is dropped. An empty "<item/>" still
// takes a slot. As a region it keeps id 0, while an item whose point element is empty gets its
// position as id. As a line, every item gets its position as id.
TEST(PEAConfigChange, SlotsStopAtFourAndEmptyItemsStillCount)
{
    const std::string regions = regionItem(pointItem("1", "1")) + "<item/>"
        + regionItem(pointItem("3", "3")) + regionItem("") + regionItem(pointItem("5", "5"));
    const std::string lines = lineItem(1, 1, 1, 1, "1") + "<item/>" + lineItem(3, 3, 3, 3, "2")
        + lineItem(4, 4, 4, 4, "3") + lineItem(5, 5, 5, 5, "1");
    TripwireConfig tripwire;
    PerimeterConfig perimeter;
    ASSERT_TRUE(netUtils::parsePEAConfigChange(
        kChannel, pushed(perimeterRule(regions) + tripwireRule(lines)), tripwire, perimeter));

    ASSERT_EQ(perimeter.regionCount, 4);
    const struct { int id; size_t points; } expectedRegions[] = {{1, 1}, {0, 0}, {3, 1}, {4, 0}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(perimeter.regions[i].id, expectedRegions[i].id) << "region " << i;
        EXPECT_EQ(perimeter.regions[i].points.size(), expectedRegions[i].points) << "region " << i;
        EXPECT_EQ(perimeter.regions[i].pointCount,
            static_cast<int>(expectedRegions[i].points)) << "region " << i;
    }
    expectPoint(perimeter.regions[2].points[0], 3, 3, "third region");

    ASSERT_EQ(tripwire.lineCount, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tripwire.lines[i].id, i + 1) << "line " << i;
    expectPoint(tripwire.lines[1].startPoint, 0, 0, "an item without line keeps zeros");
    expectPoint(tripwire.lines[3].startPoint, 4, 4, "fourth line; the fifth is not read");
}

// Each case lacks one of the four required blocks: perimeterRule, boundaryPara, tripwireRule or
// linePara. Element names are case-sensitive. Every failure is silent.
TEST(PEAConfigChange, EveryBlockIsRequired)
{
    const std::string perimeter = perimeterRule(regionItem(pointItem("1", "2")));
    const std::string tripwire = tripwireRule(lineItem(1, 2, 3, 4, "1"));
    const struct
    {
        const char* name;
        std::string body;
    } cases[] = {
        {"no tripwireRule", perimeter},
        {"only tripwireRule", tripwire},
        {"no boundaryPara", "<perimeterRule><enable>true</enable></perimeterRule>" + tripwire},
        {"no linePara", perimeter + "<tripwireRule><enable>true</enable></tripwireRule>"},
        {"misspelt block", perimeter + "<TripwireRule/>"},
    };
    for (const auto& c: cases)
    {
        TripwireConfig tripwireConfig;
        PerimeterConfig perimeterConfig;
        test::LogCapture log;
        EXPECT_FALSE(netUtils::parsePEAConfigChange(
            kChannel, pushed(c.body), tripwireConfig, perimeterConfig)) << "case: " << c.name;
        EXPECT_TRUE(log.lines().empty()) << "case: " << c.name;
    }
}

TEST(PEAConfigChange, TripwireIsNotReadWithoutThePerimeterBlock)
{
    TripwireConfig tripwire;
    // Set before the call, so the expected 0 shows that the records are reset before the missing
    // perimeter block ends the parse.
    tripwire.lineCount = 3;
    PerimeterConfig perimeter;
    EXPECT_FALSE(netUtils::parsePEAConfigChange(
        kChannel, pushed(tripwireRule(lineItem(1, 2, 3, 4, "1"))), tripwire, perimeter));
    EXPECT_EQ(tripwire.lineCount, 0) << "reset, but not read";
    EXPECT_FALSE(tripwire.enabled);
}

// A mismatched channel returns before the records are reset, so every preset value survives. This
// is the opposite of the trajectory parser, which resets before it checks the channel.
TEST(PEAConfigChange, AnotherChannelLeavesTheRecordsUntouched)
{
    TripwireConfig tripwire;
    tripwire.enabled = true;
    tripwire.lineCount = 2;
    PerimeterConfig perimeter;
    perimeter.regionCount = 3;
    perimeter.regions[0].points.push_back({7, 8});
    const std::string text = pushed("<channelId>2</channelId>"
        + perimeterRule(regionItem(pointItem("1", "2"))) + tripwireRule(lineItem(1, 2, 3, 4, "1")));
    EXPECT_FALSE(netUtils::parsePEAConfigChange(kChannel, text, tripwire, perimeter));
    EXPECT_TRUE(tripwire.enabled);
    EXPECT_EQ(tripwire.lineCount, 2);
    EXPECT_EQ(perimeter.regionCount, 3);
    EXPECT_EQ(perimeter.regions[0].points.size(), 1u);
}

// A rectangle missing any of its four corners, or with one empty, leaves both corners at zero. A
// corner value that cannot be read zeroes only itself. The enable flag is true only for "true" or
// "1".
TEST(VfdConfigChange, ReadsSwitchAndRectangle)
{
    const struct
    {
        const char* name;
        std::string rule;
        bool enabled;
        Point topLeft;
        Point bottomRight;
    } cases[] = {
        {"whole rectangle",
            "<enable>true</enable><rect><x1>10</x1><y1>20</y1><x2>30</x2><y2>40</y2></rect>",
            true, {10, 20}, {30, 40}},
        {"rectangle without y2 stays zero",
            "<enable>true</enable><rect><x1>10</x1><y1>20</y1><x2>30</x2></rect>",
            true, {0, 0}, {0, 0}},
        {"empty y2 counts as missing",
            "<enable>true</enable><rect><x1>10</x1><y1>20</y1><x2>30</x2><y2/></rect>",
            true, {0, 0}, {0, 0}},
        {"one unreadable corner stays zero alone",
            "<enable>1</enable><rect><x1>a</x1><y1>20</y1><x2>30</x2><y2>40</y2></rect>",
            true, {0, 20}, {30, 40}},
        {"no rectangle", "<enable>false</enable>", false, {0, 0}, {0, 0}},
        {"enable yes is false", "<enable>yes</enable>", false, {0, 0}, {0, 0}},
        {"enable TRUE is false", "<enable>TRUE</enable>", false, {0, 0}, {0, 0}},
    };
    for (const auto& c: cases)
    {
        SmartVfdConfig config;
        // Given stale values, so the checks below show that the rule change resets them.
        config.alarmHoldTime = 9;
        config.detectAlarmMode = "stale";
        ASSERT_TRUE(netUtils::parseVfdConfigChange(
            kChannel, pushed("<vfdRule>" + c.rule + "</vfdRule>"), config)) << "case: " << c.name;
        EXPECT_EQ(config.enabled, c.enabled) << "case: " << c.name;
        expectPoint(config.regionTopLeft, c.topLeft.x, c.topLeft.y, c.name);
        expectPoint(config.regionBottomRight, c.bottomRight.x, c.bottomRight.y, c.name);
        // A rule change does not carry these: they come out reset.
        EXPECT_EQ(config.detectAlarmMode, "") << "case: " << c.name;
        EXPECT_EQ(config.alarmHoldTime, 0) << "case: " << c.name;
        EXPECT_EQ(config.maxFaceFrame, 0) << "case: " << c.name;
        EXPECT_EQ(config.minFaceFrame, 0) << "case: " << c.name;
    }
}

// The rule has to be in a vfdRule element; a block with another name is not read and the parse
// fails.
TEST(VfdConfigChange, NeedsTheRuleBlock)
{
    SmartVfdConfig config;
    EXPECT_FALSE(netUtils::parseVfdConfigChange(
        kChannel, pushed("<vfd><enable>true</enable></vfd>"), config));
}

namespace {

// The traject list holds the target variants checked below. The "other" element among them is
// skipped, and the listInfo item is ignored because traject is present. "&amp;" in deviceName
// comes out as "&".
const std::string kTargetList = pushed(
    "<smartType>PEA</smartType>"
    "<subscribeOption>TARGET</subscribeOption>"
    "<currentTime>1700000000123456</currentTime>"
    "<mac>58:5b:69:01:02:03</mac>"
    "<deviceName>Gate &amp; Yard</deviceName>"
    "<channelId>1</channelId>"
    "<traject>"
    "<item><targetId>11</targetId><targetType>person</targetType>"
    "<rect><x1>100</x1><y1>200</y1><x2>300</x2><y2>400</y2></rect></item>"
    "<other><targetId>99</targetId></other>"
    "<item><targetId>12</targetId><targetImageData><targetType>car</targetType>"
    "<targetBase64Data>[BASE64_DATA]</targetBase64Data></targetImageData>"
    "<rect><x1>1</x1><y1>2</y1><x2>x</x2></rect></item>"
    "<item><targetId>13</targetId><targetType/>"
    "<targetImageData><targetType>motor</targetType></targetImageData></item>"
    "<item><targetType>Person </targetType></item>"
    "<item><targetId>15</targetId><targetType>motor</targetType></item>"
    "</traject>"
    "<listInfo><item><targetId>77</targetId></item></listInfo>");

} // namespace

TEST(PEATrajectoryData, ReadsHeaderAndEveryTarget)
{
    PEAResult result;
    // The leading blanks are removed by preprocessing; result.xml keeps the text after that step.
    ASSERT_TRUE(netUtils::parsePEATrajectoryData(kChannel, "\n  " + kTargetList, result));
    EXPECT_EQ(result.xml, kTargetList) << "the document as parsed, after preprocessing";
    EXPECT_EQ(result.smartType, "PEA");
    EXPECT_EQ(result.subscribeOption, "TARGET");
    // currentTime is read as a 64-bit value, since the value sent here does not fit in 32 bits.
    EXPECT_EQ(result.currentTime, 1700000000123456);
    EXPECT_EQ(result.mac, "58:5b:69:01:02:03");
    EXPECT_EQ(result.deviceName, "Gate & Yard");

    const struct
    {
        std::string type;
        int id;
        Point topLeft;
        Point bottomRight;
    } expected[] = {
        {"person", 11, {100, 200}, {300, 400}},
        {"car", 12, {1, 2}, {0, 0}},
        // An empty targetType of the item's own hides the one in targetImageData.
        {"", 13, {0, 0}, {0, 0}},
        {"Person ", 0, {0, 0}, {0, 0}},
        {"motor", 15, {0, 0}, {0, 0}},
    };
    ASSERT_EQ(result.targets.size(), std::size(expected)) << "traject wins over listInfo";
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        const std::string where = "target " + std::to_string(i);
        EXPECT_EQ(result.targets[i].targetType, expected[i].type) << where;
        EXPECT_EQ(result.targets[i].targetId, expected[i].id) << where;
        expectPoint(result.targets[i].topLeft, expected[i].topLeft.x, expected[i].topLeft.y,
            where);
        expectPoint(result.targets[i].bottomRight, expected[i].bottomRight.x,
            expected[i].bottomRight.y, where);
    }
}

// smartType, when present and not empty, must be exactly "PEA". A missing or empty smartType is
// accepted. Either traject or listInfo must be present. currentTime without digits reads as 0.
// None of these outcomes writes a log line.
TEST(PEATrajectoryData, HeaderAndListVariants)
{
    const struct
    {
        const char* name;
        std::string body;
        bool expected;
        std::string smartType;
        int64_t currentTime;
        size_t targets;
    } cases[] = {
        {"listInfo when there is no traject",
            "<smartType>PEA</smartType><currentTime>5</currentTime>"
            "<listInfo><item/><item/></listInfo>",
            true, "PEA", 5, 2},
        {"without smartType", "<traject><item/></traject>", true, "", 0, 1},
        {"empty smartType is not tested", "<smartType/><traject/>", true, "", 0, 0},
        {"currentTime without digits", "<currentTime>now</currentTime><traject><item/></traject>",
            true, "", 0, 1},
        {"list without items", "<smartType>PEA</smartType><traject/>", true, "PEA", 0, 0},
        {"face detection smartType", "<smartType>VFD</smartType><traject/>", false, "", 0, 0},
        {"smartType with blank", "<smartType>PEA </smartType><traject/>", false, "", 0, 0},
        {"no list", "<smartType>PEA</smartType><currentTime>5</currentTime>", false, "", 0, 0},
    };
    for (const auto& c: cases)
    {
        PEAResult result;
        test::LogCapture log;
        ASSERT_EQ(netUtils::parsePEATrajectoryData(kChannel, pushed(c.body), result), c.expected)
            << "case: " << c.name;
        EXPECT_TRUE(log.lines().empty()) << "case: " << c.name;
        if (!c.expected)
            continue;
        EXPECT_EQ(result.smartType, c.smartType) << "case: " << c.name;
        EXPECT_EQ(result.currentTime, c.currentTime) << "case: " << c.name;
        EXPECT_EQ(result.targets.size(), c.targets) << "case: " << c.name;
    }
}

// Unlike the configuration parser, this one resets the targets and keeps the preprocessed text
// before it checks the channel, so the output is changed even when the document is refused.
TEST(PEATrajectoryData, DocumentTextIsKeptEvenForAnotherChannel)
{
    PEAResult result;
    result.targets.resize(3);
    const std::string text = pushed("<channelId>2</channelId><traject><item/></traject>");
    EXPECT_FALSE(netUtils::parsePEATrajectoryData(kChannel, text, result));
    EXPECT_EQ(result.xml, netUtils::preprocessXmlData(text));
    EXPECT_TRUE(result.targets.empty()) << "reset before anything else";
}

namespace {

// The element names follow the camera's spelling: "wearmask" is in lower case, and the scores use
// underscores.
const std::string kFaceItem =
    "<item><targetId>7</targetId>"
    "<leftTop><x>1000</x><y>2000</y></leftTop>"
    "<rightBottom><x>3000</x><y>4000</y></rightBottom>"
    "<age>adult</age><sex>female</sex><glasses>none</glasses><wearmask>yes</wearmask>"
    "<feature_score>0.75</feature_score><eye_dist>42</eye_dist>"
    "<pose_est_score>88</pose_est_score><illumination>70</illumination>"
    "<faceliveness>1</faceliveness><completeness>95</completeness>"
    "<comprehensive_score>91.5</comprehensive_score>"
    "<sourceBase64Data>[BASE64_DATA]</sourceBase64Data></item>";

} // namespace

// Only the first item of listInfo is read into the single face record; the later items are
// ignored.
TEST(VfdDetectEvent, ReadsTheFirstFaceOnly)
{
    const std::string text = pushed(
        "<smartType>VFD</smartType><subscribeOption>FACE</subscribeOption>"
        "<currentTime>1700000000</currentTime><mac>58:5b:69:01:02:03</mac>"
        "<deviceName>Door</deviceName><channelId>1</channelId>"
        "<listInfo>" + kFaceItem + "<item><targetId>8</targetId><age>child</age></item>"
        "<item><targetId>9</targetId></item></listInfo>");
    VfdDetectEvent event;
    ASSERT_TRUE(netUtils::parseVfdDetectEvent(kChannel, text, event));
    EXPECT_EQ(event.smartType, "VFD");
    EXPECT_EQ(event.subscribeOption, "FACE");
    EXPECT_EQ(event.currentTime, 1700000000);
    EXPECT_EQ(event.mac, "58:5b:69:01:02:03");
    EXPECT_EQ(event.deviceName, "Door");

    const VfdFaceInfo& face = event.face;
    EXPECT_EQ(face.targetId, 7);
    expectPoint(face.leftTop, 1000, 2000, "leftTop");
    expectPoint(face.rightBottom, 3000, 4000, "rightBottom");
    EXPECT_EQ(face.age, "adult");
    EXPECT_EQ(face.sex, "female");
    EXPECT_EQ(face.glasses, "none");
    EXPECT_EQ(face.wearMask, "yes");
    // The scores are floats; 0.75 and 91.5 are exact in binary, so near-equality holds without
    // loss.
    EXPECT_FLOAT_EQ(face.featureScore, 0.75f);
    EXPECT_EQ(face.eyeDist, 42);
    EXPECT_EQ(face.poseEstScore, 88);
    EXPECT_EQ(face.illumination, 70);
    EXPECT_EQ(face.faceLiveness, 1);
    EXPECT_EQ(face.completeness, 95);
    EXPECT_FLOAT_EQ(face.comprehensiveScore, 91.5f);
}

// A list without items still succeeds and leaves the face at defaults. A missing smartType is
// accepted, but one other than "VFD" is refused. traject does not stand in for listInfo. Only the
// lower-case "wearmask" is read, so every accepted case here ends with an empty wearMask.
TEST(VfdDetectEvent, Variants)
{
    const struct
    {
        const char* name;
        std::string body;
        bool expected;
        int targetId;
        std::string deviceName;
    } cases[] = {
        {"no item leaves the face empty", "<deviceName>D</deviceName><listInfo/>", true, 0, "D"},
        {"without smartType", "<listInfo><item><targetId>3</targetId></item></listInfo>", true,
            3, ""},
        {"target list smartType", "<smartType>PEA</smartType><listInfo/>", false, 0, ""},
        {"traject is no alternative", "<smartType>VFD</smartType><traject><item/></traject>",
            false, 0, ""},
        {"mask element spelt wearMask is not read",
            "<listInfo><item><targetId>4</targetId><wearMask>yes</wearMask></item></listInfo>",
            true, 4, ""},
    };
    for (const auto& c: cases)
    {
        VfdDetectEvent event;
        ASSERT_EQ(netUtils::parseVfdDetectEvent(kChannel, pushed(c.body), event), c.expected)
            << "case: " << c.name;
        if (!c.expected)
            continue;
        EXPECT_EQ(event.face.targetId, c.targetId) << "case: " << c.name;
        EXPECT_EQ(event.face.wearMask, "") << "case: " << c.name;
        EXPECT_EQ(event.deviceName, c.deviceName) << "case: " << c.name;
    }
}

namespace {

// Both "presonListType" and "personListType" are present; the test at 1305 shows that the first
// spelling is the one read. The escaped angle brackets in res come out decoded.
const std::string kFaceMatchBody =
    "<smartType>VFD_MATCH</smartType><subscribeOption>MATCH</subscribeOption>"
    "<currentTime>1700000000999</currentTime><mac>58:5b:69:01:02:03</mac>"
    "<deviceName>Lobby</deviceName><snapTime>1700000000888</snapTime>"
    "<snapPicId>321</snapPicId><similarity>87</similarity>"
    "<snapInfo><quality>66</quality><sourceBase64Data>[BASE64_DATA]</sourceBase64Data>"
    "</snapInfo>"
    "<albumInfo><personId>5</personId><presonListType>blackList</presonListType>"
    "<personListType>whiteList</personListType>"
    "<name>Ann</name><sex>female</sex><age>34</age><tel>555-0100</tel><res>VIP &lt;1&gt;</res>"
    "<targetBase64Data>[BASE64_DATA]</targetBase64Data></albumInfo>";

} // namespace

TEST(VfdMatchEvent, ReadsEveryField)
{
    VfdMatchEvent event;
    ASSERT_TRUE(netUtils::parseVfdMatchEvent(
        kChannel, pushed("<channelId>1</channelId>" + kFaceMatchBody), event));
    EXPECT_EQ(event.smartType, "VFD_MATCH");
    EXPECT_EQ(event.subscribeOption, "MATCH");
    EXPECT_EQ(event.currentTime, 1700000000999);
    EXPECT_EQ(event.mac, "58:5b:69:01:02:03");
    EXPECT_EQ(event.deviceName, "Lobby");
    EXPECT_EQ(event.channelId, 1);
    EXPECT_EQ(event.snapTime, 1700000000888);
    EXPECT_EQ(event.snapPicId, 321);
    EXPECT_EQ(event.similarity, 87);
    EXPECT_EQ(event.personId, 5);
    EXPECT_EQ(event.personListType, "blackList") << "read from the camera's \"presonListType\"";
    EXPECT_EQ(event.name, "Ann");
    EXPECT_EQ(event.sex, "female");
    EXPECT_EQ(event.age, 34);
    EXPECT_EQ(event.tel, "555-0100");
    EXPECT_EQ(event.res, "VIP <1>");
    EXPECT_EQ(event.quality, 66);
}

// The channelId is stored as read: a missing one gives 0 and "1abc" gives 1. smartType is required
// and must be exactly "VFD_MATCH", so it cannot be missing, empty, in lower case or another type.
// An unreadable similarity stays 0.
TEST(VfdMatchEvent, Variants)
{
    const struct
    {
        const char* name;
        std::string body;
        bool expected;
        int channelId;
        int similarity;
    } cases[] = {
        {"no channelId gives channel 0", "<smartType>VFD_MATCH</smartType>", true, 0, 0},
        {"channelId 1abc reads as 1",
            "<channelId>1abc</channelId><smartType>VFD_MATCH</smartType>", true, 1, 0},
        {"optional fields may be missing or unreadable",
            "<smartType>VFD_MATCH</smartType><similarity>high</similarity><albumInfo/>", true,
            0, 0},
        {"no smartType", "<similarity>87</similarity>", false, 0, 0},
        {"empty smartType", "<smartType></smartType>", false, 0, 0},
        {"detection smartType", "<smartType>VFD</smartType>", false, 0, 0},
        {"lower case smartType", "<smartType>vfd_match</smartType>", false, 0, 0},
    };
    for (const auto& c: cases)
    {
        VfdMatchEvent event;
        ASSERT_EQ(netUtils::parseVfdMatchEvent(kChannel, pushed(c.body), event), c.expected)
            << "case: " << c.name;
        if (!c.expected)
            continue;
        EXPECT_EQ(event.channelId, c.channelId) << "case: " << c.name;
        EXPECT_EQ(event.similarity, c.similarity) << "case: " << c.name;
    }
}

// The document's channel is written into the event before the comparison fails. A refused event
// therefore shows channel 4, while fields read after the check, such as personId, keep their
// defaults.
TEST(VfdMatchEvent, ChannelIsStoredBeforeItIsCompared)
{
    VfdMatchEvent event;
    EXPECT_FALSE(netUtils::parseVfdMatchEvent(
        kChannel, pushed("<channelId>4</channelId>" + kFaceMatchBody), event));
    EXPECT_EQ(event.channelId, 4);
    EXPECT_EQ(event.personId, 0);
}

namespace {

// channelId is 9, a channel no case asks for, which shows that the document-wide channel element
// is not compared. Each case also checks that the time text and the device block are read.
std::string alarmDocument(const std::string& alarms)
{
    return pushed("<channelId>9</channelId><alarmStatusInfo>" + alarms + "</alarmStatusInfo>"
        "<dataTime>2026-12-16 09:00:00</dataTime>"
        "<deviceInfo><deviceName>Yard</deviceName><ipAddress>192.0.2.10</ipAddress>"
        "<macAddress>58:5b:69:01:02:03</macAddress></deviceInfo>");
}

// The type numbers, as the cases show, are tripwire 0, perimeter 1, face detection 2 and face
// match 3.
struct ExpectedAlarm
{
    int type;
    int id;
    bool active;
};

} // namespace

// An alarm is kept only when its id matches the channel. A missing or unreadable id counts as 1,
// which is why channel 3 keeps nothing. Alarms are kept in document order. Only the exact text
// "true" is active: "TRUE", "1", " true" and an empty element are all inactive. Element names must
// match exactly.
TEST(AlarmStatus, KeepsTheStatesOfTheOwnChannel)
{
    const struct
    {
        const char* name;
        int channel;
        std::string alarms;
        std::vector<ExpectedAlarm> expected;
    } cases[] = {
        {"attribute, default id, other channel", 1,
            "<tripwireAlarm id=\"1\">true</tripwireAlarm>"
            "<perimeterAlarm>false</perimeterAlarm>"
            "<vfdAlarm id=\"2\">true</vfdAlarm>",
            {{0, 1, true}, {1, 1, false}}},
        {"every name in document order", 2,
            "<vfdmatchAlarm id=\"2\">true</vfdmatchAlarm><vfdAlarm id=\"2\">true</vfdAlarm>"
            "<perimeterAlarm id=\"2\">TRUE</perimeterAlarm><tripwireAlarm id=\"2\"/>",
            {{3, 2, true}, {2, 2, true}, {1, 2, false}, {0, 2, false}}},
        {"other names add nothing", 1,
            "<motionAlarm id=\"1\">true</motionAlarm><TripwireAlarm>true</TripwireAlarm>"
            "<tripwireAlarmX>true</tripwireAlarmX><vfdAlarm id=\"1\"> true</vfdAlarm>",
            {{2, 1, false}}},
        {"empty element is inactive", 1, "<tripwireAlarm id=\"1\"></tripwireAlarm>",
            {{0, 1, false}}},
        // Unlike the configuration flags, which take "1" too.
        {"only true is active, 1 is not", 1,
            "<tripwireAlarm id=\"1\">1</tripwireAlarm><vfdAlarm id=\"1\">true</vfdAlarm>",
            {{0, 1, false}, {2, 1, true}}},
        {"unreadable id takes the default", 1, "<perimeterAlarm id=\"x\">true</perimeterAlarm>",
            {{1, 1, true}}},
        {"no entry kept", 3, "<tripwireAlarm>true</tripwireAlarm>", {}},
    };
    for (const auto& c: cases)
    {
        AlarmStatus status;
        ASSERT_TRUE(netUtils::parseAlarmStatus(c.channel, alarmDocument(c.alarms), status))
            << "the channelId element is not tested; case: " << c.name;
        ASSERT_EQ(status.alarms.size(), c.expected.size()) << "case: " << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ(status.alarms[i].type, c.expected[i].type) << "case: " << c.name << " #" << i;
            EXPECT_EQ(status.alarms[i].id, c.expected[i].id) << "case: " << c.name << " #" << i;
            EXPECT_EQ(status.alarms[i].active, c.expected[i].active)
                << "case: " << c.name << " #" << i;
        }
        EXPECT_EQ(status.dataTime, "2026-12-16 09:00:00") << "case: " << c.name;
        EXPECT_EQ(status.deviceName, "Yard") << "case: " << c.name;
        EXPECT_EQ(status.ipAddress, "192.0.2.10") << "case: " << c.name;
        EXPECT_EQ(status.macAddress, "58:5b:69:01:02:03") << "case: " << c.name;
    }
}

// The status is reset before the alarmStatusInfo block is looked for. A document without the block
// fails with dataTime cleared, while an empty block succeeds with no alarms and an empty
// deviceName when deviceInfo is absent.
TEST(AlarmStatus, NeedsTheStatusBlock)
{
    AlarmStatus status;
    status.dataTime = "stale";
    EXPECT_FALSE(netUtils::parseAlarmStatus(kChannel,
        pushed("<tripwireAlarm id=\"1\">true</tripwireAlarm><dataTime>now</dataTime>"), status));
    EXPECT_EQ(status.dataTime, "") << "reset before anything else";

    // The same status object is reused after the failure, so this call must also start from the
    // reset values.
    ASSERT_TRUE(netUtils::parseAlarmStatus(kChannel, pushed("<alarmStatusInfo/>"), status));
    EXPECT_TRUE(status.alarms.empty());
    EXPECT_EQ(status.deviceName, "");
}
