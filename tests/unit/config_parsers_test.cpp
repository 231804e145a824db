// The parsers of the camera's configuration answers and the preprocessing they share.

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "Network/netUtils.h"
#include "log_escape.h"
#include "costly_markup.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;

// Readable renderings, so that a mismatch shows the whole record.

std::string describe(const Point& p)
{
    // Prints a point as "(x,y)", so a whole configuration compares as one string and a mismatch
    // shows every field.
    return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
}

// Every slot of lines is printed, not only the first lineCount. A stale value the parser left in
// an unused slot therefore shows up as a mismatch.
std::string describe(const TripwireConfig& c)
{
    std::ostringstream out;
    out << "enabled=" << c.enabled << " lineCount=" << c.lineCount;
    for (const auto& line: c.lines)
    {
        out << " [id=" << line.id << " color='" << line.color << "' dir=" << line.direction
            << " " << describe(line.startPoint) << "-" << describe(line.endPoint) << "]";
    }
    return out.str();
}

// Like the tripwire rendering, this prints every region slot and each slot's full point list
// whatever regionCount says.
std::string describe(const PerimeterConfig& c)
{
    std::ostringstream out;
    out << "enabled=" << c.enabled << " regionCount=" << c.regionCount;
    for (const auto& region: c.regions)
    {
        out << " [id=" << region.id << " pointCount=" << region.pointCount << " color='"
            << region.color << "' points=";
        for (const auto& p: region.points)
            out << describe(p);
        out << "]";
    }
    return out.str();
}

std::string describe(const SmartVfdConfig& c)
{
    std::ostringstream out;
    out << "enabled=" << c.enabled << " mode='" << c.detectAlarmMode << "' hold="
        << c.alarmHoldTime << " max=" << c.maxFaceFrame << " min=" << c.minFaceFrame
        << " rect=" << describe(c.regionTopLeft) << "-" << describe(c.regionBottomRight);
    return out.str();
}

// Every field of every slot is filled with a value no parser would produce. A test that starts
// from this value thus checks that the parser resets all of it, not just the fields it writes.
TripwireConfig garbageTripwire()
{
    TripwireConfig c;
    c.enabled = true;
    c.lineCount = 3;
    for (auto& line: c.lines)
        line = {7, "red", 3, {1, 2}, {3, 4}};
    return c;
}

// Each region gets id 5, a point count of 1, the colour "blue" and one point, so an unreset slot
// is plain in the rendering.
PerimeterConfig garbagePerimeter()
{
    PerimeterConfig c;
    c.enabled = true;
    c.regionCount = 2;
    for (auto& region: c.regions)
        region = {5, 1, "blue", {{9, 9}}};
    return c;
}

// The fields go in describe's order: enabled, mode, hold time, largest and smallest face frame,
// then the two corners; all are non-zero.
SmartVfdConfig garbageVfd()
{
    return {true, "mode", 4, 5, 6, {1, 2}, {3, 4}};
}

// Wraps a body in an XML declaration and a config root carrying a version and a default namespace,
// shaped like a whole camera answer.
std::string answer(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<config version=\"1.7\" xmlns=\"http://www.brelo-ipc.com/ver10\">" + body
        + "</config>\n";
}

/** The library's description of the error the document gives after preprocessing. */
std::string expectedParseError(const std::string& input)
{
    // The same preprocessing the parsers apply is run before parsing. The expected line then
    // quotes tinyxml2's own ErrorStr for the exact text the library is given, and no test depends
    // on the library's wording.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    document.Parse(netUtils::preprocessXmlData(input).c_str());
    // This fails loudly if a case parses after all; otherwise ErrorStr would describe no error and
    // the expected line would be meaningless.
    EXPECT_TRUE(document.Error()) << "not an XML error: " << input;
    return "Failed to parse XML data: "s + document.ErrorStr();
}

// Output starts switched off for each test; tests that need it open a nested
// ScopedEnableOutput(true), which covers only their own scope.
class ConfigParsers: public ::testing::Test
{
protected:
    test::ScopedEnableOutput m_output{false};
    test::LogCapture m_log;
};

// ------------------------------------------------------------------------------------------
// Preprocessing.

TEST(PreprocessXmlData, DropsByteOrderMarkBlanksAndTextBeforeTheFirstTag)
{
    // A byte-order mark at the very start is dropped, then everything before the first '<'.
    // Without any '<', leading blanks are trimmed only when text follows, so blanks alone stay. A
    // vertical tab, a partial or second mark, or a NUL before the tag count as text and are
    // dropped. A NUL after the tag is kept, so the whole std::string length is used.
    const struct
    {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"bare document", "<a/>", "<a/>"},
        {"byte order mark", "\xEF\xBB\xBF<a/>", "<a/>"},
        {"mark, blank lines, junk", "\xEF\xBB\xBF \r\n\t\nHTTP junk <a/> tail", "<a/> tail"},
        {"blank lines", "\n\n  <a/>", "<a/>"},
        {"text before the tag", "200 OK\r\n<a/>", "<a/>"},
        {"blanks after the tag stay", "<a/>  \n", "<a/>  \n"},
        {"empty stays empty", "", ""},
        {"blanks only stay", " \t\r\n", " \t\r\n"},
        {"no tag stays", "  no tag", "no tag"},
        {"mark only", "\xEF\xBB\xBF", ""},
        {"mark not at the start stays", " \xEF\xBB\xBF<a/>", "<a/>"},
        {"half a mark is text", "\xEF\xBB<a/>", "<a/>"},
        {"second mark is text", "\xEF\xBB\xBF\xEF\xBB\xBF<a/>", "<a/>"},
        {"vertical tab is no blank", "\v<a/>", "<a/>"},
        {"NUL before the tag", "\0<a/>"s, "<a/>"},
        {"NUL after the tag stays", "<a/>\0x"s, "<a/>\0x"s},
    };
    for (const auto& c: cases)
        EXPECT_EQ(netUtils::preprocessXmlData(c.input), c.expected) << "case: " << c.name;
}

// ------------------------------------------------------------------------------------------
// Failure lines, alike for every parser of a configuration answer.

struct NamedParser
{
    const char* name;
    std::function<bool(const std::string&)> parse;
};

// Each parser is wrapped to take only the answer text, with a fresh output variable. The
// failure-line tests can then run every input through all five parsers the same way.
std::vector<NamedParser> allParsers()
{
    return {
        {"port", [](const std::string& s) { int p = 0; return netUtils::parsePortConfig(s, p); }},
        {"tripwire",
            [](const std::string& s) { TripwireConfig c; return netUtils::parseTripwireConfig(s, c); }},
        {"perimeter",
            [](const std::string& s)
            {
                PerimeterConfig c;
                return netUtils::parsePerimeterConfig(s, c);
            }},
        {"vfd",
            [](const std::string& s) { SmartVfdConfig c; return netUtils::parseSmartVfdConfig(s, c); }},
        {"deviceInfo",
            [](const std::string& s) { int n = 0; return netUtils::parseDeviceInfo(s, n); }},
    };
}

// Every answer here fails to parse even after preprocessing. The NUL case uses a std::string
// literal so the NUL stays inside the string; the library reads only up to it and sees an unclosed
// element.
const struct
{
    const char* name;
    std::string input;
} kMalformedAnswers[] = {
    {"empty answer", ""},
    {"blanks only", "  \r\n"},
    {"no tag at all", "Unauthorized"},
    {"unclosed root", "<config><port>"},
    {"mismatched tags", "<config><port></config>"},
    {"byte order mark and junk before an unclosed root", "\xEF\xBB\xBFjunk <config>"},
    {"NUL cuts the document", "<config><port>\0</port></config>"s},
    {"unclosed comment", "<config><!-- </config>"},
};

// With output off, a malformed answer gives false and exactly one line, the library's error; the
// input itself is not written.
TEST_F(ConfigParsers, MalformedAnswerWritesOneLineWithOutputOff)
{
    for (const auto& parser: allParsers())
    {
        for (const auto& c: kMalformedAnswers)
        {
            m_log.clear();
            EXPECT_FALSE(parser.parse(c.input)) << "case: " << parser.name << ", " << c.name;
            EXPECT_EQ(m_log.messages(), std::vector<std::string>{expectedParseError(c.input)})
                << "case: " << parser.name << ", " << c.name;
        }
    }
}

// With output on, the error line is followed by the input before preprocessing. Because the
// expectation appends c_str(), the echoed text stops at the first NUL byte.
TEST_F(ConfigParsers, MalformedAnswerAlsoWritesTheInputWithOutputOn)
{
    test::ScopedEnableOutput output(true);
    for (const auto& parser: allParsers())
    {
        for (const auto& c: kMalformedAnswers)
        {
            // The log capture splits messages at line breaks, so an input containing one would not
            // compare as a single second line.
            if (c.input.find('\n') != std::string::npos)
                continue; //< The input line would split into several.
            m_log.clear();
            EXPECT_FALSE(parser.parse(c.input)) << "case: " << parser.name << ", " << c.name;
            // The input as given, before preprocessing, up to a NUL byte.
            const std::vector<std::string> expected = {
                expectedParseError(c.input), "XML data: "s + c.input.c_str()};
            EXPECT_EQ(m_log.messages(), expected) << "case: " << parser.name << ", " << c.name;
        }
    }
}

// Bounds are checked separately from the library and reported with their own text in the
// parse-error line. 300 attributes exceed the limit of 256, and 70000 elements exceed the node
// limit of 65536. 4000 unclosed "&#" openings make the search for a reference's end too long
// compared with the text. The parser's result is the same false as for any other failure.
TEST_F(ConfigParsers, AnswerOverABoundFailsAsOneThatDoesNotParse)
{
    const std::string manyAttributes = "<port" + test::attributes(300);
    const std::string manyElements = test::repeated("<n/>", 70000);
    const struct
    {
        const char* name;
        std::string input;
        std::string line;
    } cases[] = {
        {"attributes", answer(manyAttributes + "><longPollingPort>81</longPollingPort></port>"),
            "Failed to parse XML data: more than 256 attributes on one element"},
        {"nodes", answer("<port><longPollingPort>81</longPollingPort></port>" + manyElements),
            "Failed to parse XML data: more than 65536 nodes"},
        {"attributes on an end tag",
            answer("<port><longPollingPort>81</longPollingPort></port" + test::attributes(300) + ">"),
            "Failed to parse XML data: more than 256 attributes on one element"},
        {"end tags closed as elements",
            answer("<port><longPollingPort>81</longPollingPort></port>"
                + test::repeated("</n/>", 70000)),
            "Failed to parse XML data: more than 65536 nodes"},
        {"character references never closed",
            answer("<port><longPollingPort>81" + test::repeated("&#", 4000)
                + "</longPollingPort></port>"),
            "Failed to parse XML data: more than 8 bytes of character-reference search per "
            "byte of text"},
    };
    // Both output settings run, because the second line, which holds the input escaped by
    // escapeForLog, appears only with output on.
    for (const bool enableOutput: {false, true})
    {
        test::ScopedEnableOutput output(enableOutput);
        for (const auto& parser: allParsers())
        {
            for (const auto& c: cases)
            {
                m_log.clear();
                EXPECT_FALSE(parser.parse(c.input)) << "case: " << parser.name << ", " << c.name;
                std::vector<std::string> expected{c.line};
                if (enableOutput)
                    expected.push_back("XML data: " + nx::vms_server_plugins::analytics::Vigrel::escapeForLog(c.input));
                EXPECT_EQ(m_log.messages(), expected) << "case: " << parser.name << ", " << c.name;
            }
        }
    }
    // As for any answer that does not parse, the port stays as it was.
    int port = 1234;
    // A refused answer leaves the port untouched, exactly as a syntax error does.
    EXPECT_FALSE(netUtils::parsePortConfig(cases[0].input, port));
    EXPECT_EQ(port, 1234);
}

// Only the prefix and the tag are checked; the timestamp is split out but left unchecked.
TEST_F(ConfigParsers, FailureLinesCarryTheNetUtilsPrefixAndTag)
{
    int port = 0;
    EXPECT_FALSE(netUtils::parsePortConfig("<config>", port));
    const auto lines = m_log.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::string prefix, tag, timestamp;
    ASSERT_TRUE(test::splitLogLine(lines[0], &prefix, &tag, &timestamp, nullptr)) << lines[0];
    EXPECT_EQ(prefix, "[netUtils] ");
    EXPECT_EQ(tag, "netUtils");
}

// A document with no element yields false and this single line. Unlike a parse error, no input
// line follows even with output on.
TEST_F(ConfigParsers, DocumentWithoutElementWritesNoRootLine)
{
    test::ScopedEnableOutput output(true); //< The line is not diagnostic; nothing else comes.
    const struct
    {
        const char* name;
        std::string input;
    } cases[] = {
        {"declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
        {"comment only", "<!-- nothing here -->"},
        {"declaration and comment", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- x -->\n"},
        {"declaration and doctype", "<?xml version=\"1.0\"?><!DOCTYPE config>"},
    };
    for (const auto& parser: allParsers())
    {
        for (const auto& c: cases)
        {
            m_log.clear();
            EXPECT_FALSE(parser.parse(c.input)) << "case: " << parser.name << ", " << c.name;
            EXPECT_EQ(m_log.messages(),
                std::vector<std::string>{"Invalid XML format: No root element."})
                << "case: " << parser.name << ", " << c.name;
        }
    }
}

// A parsed document without the element a parser wants yields false but no line. A successful
// parse writes nothing either, even when the port text does not convert.
TEST_F(ConfigParsers, MissingRequiredElementOrSuccessWritesNothing)
{
    test::ScopedEnableOutput output(true);
    for (const auto& parser: allParsers())
    {
        EXPECT_FALSE(parser.parse(answer("<other/>"))) << "case: " << parser.name;
    }
    int port = 0;
    EXPECT_TRUE(netUtils::parsePortConfig(answer("<port><longPollingPort>x</longPollingPort></port>"), port));
    EXPECT_TRUE(m_log.text().empty()) << m_log.text();
}

// ------------------------------------------------------------------------------------------
// Port configuration.

TEST_F(ConfigParsers, PortConfig)
{
    // Only a <port> that is a direct child of the root is read, and only the first one. Its
    // longPollingPort text is converted the way std::stoi reads it: leading blanks, a plus sign
    // and trailing junk are accepted, and there is no port-range check. Text that is missing, not
    // a number or outside 32 bits gives 8080 and still reports success. Without <port>, the result
    // is false and the port keeps its value.
    const struct
    {
        const char* name;
        std::string input;
        bool ok;
        int port;
    } cases[] = {
        {"camera answer", answer("<port><httpPort>80</httpPort>"
            "<longPollingPort>8091</longPollingPort></port>"), true, 8091},
        {"port without longPollingPort", answer("<port/>"), true, 8080},
        {"longPollingPort without text", answer("<port><longPollingPort/></port>"), true, 8080},
        {"text abc", answer("<port><longPollingPort>abc</longPollingPort></port>"), true, 8080},
        {"digits then junk", answer("<port><longPollingPort>81x</longPollingPort></port>"), true, 81},
        {"blank before", answer("<port><longPollingPort> 81</longPollingPort></port>"), true, 81},
        {"plus sign", answer("<port><longPollingPort>+81</longPollingPort></port>"), true, 81},
        {"no range check: zero", answer("<port><longPollingPort>0</longPollingPort></port>"), true, 0},
        {"no range check: negative", answer("<port><longPollingPort>-5</longPollingPort></port>"), true, -5},
        {"no range check: above 65535",
            answer("<port><longPollingPort>70000</longPollingPort></port>"), true, 70000},
        {"largest 32-bit",
            answer("<port><longPollingPort>2147483647</longPollingPort></port>"), true, 2147483647},
        {"above 32-bit falls back",
            answer("<port><longPollingPort>2147483648</longPollingPort></port>"), true, 8080},
        {"below 32-bit falls back",
            answer("<port><longPollingPort>-2147483649</longPollingPort></port>"), true, 8080},
        {"entities resolved",
            answer("<port><longPollingPort>&#56;&#49;</longPollingPort></port>"), true, 81},
        {"first port element counts", answer("<port/><port><longPollingPort>9</longPollingPort></port>"),
            true, 8080},
        {"any root name", "<anything a=\"b\"><port><longPollingPort>82</longPollingPort></port></anything>",
            true, 82},
        {"byte order mark, blank lines, text before <",
            "\xEF\xBB\xBF\r\n\r\nHTTP/1.1 200 OK\r\n" + answer("<port><longPollingPort>83</longPollingPort></port>"),
            true, 83},
        {"NUL after the document", answer("<port><longPollingPort>84</longPollingPort></port>") + "\0<junk"s,
            true, 84},
        {"the XML library takes the first of two roots",
            "<a><port><longPollingPort>86</longPollingPort></port></a><b/>", true, 86},
        {"no port", answer("<longPollingPort>85</longPollingPort>"), false, 1234},
        {"port not under the root", answer("<x><port/></x>"), false, 1234},
        {"name is case-sensitive", answer("<Port/>"), false, 1234},
        {"parse error", "<config><port>", false, 1234},
    };
    for (const auto& c: cases)
    {
        // 1234 is never a parse result here, so an unchanged sentinel shows the output was not
        // written.
        int port = 1234;
        EXPECT_EQ(netUtils::parsePortConfig(c.input, port), c.ok) << "case: " << c.name;
        EXPECT_EQ(port, c.port) << "case: " << c.name;
    }
}

// ------------------------------------------------------------------------------------------
// Tripwire configuration.

std::string tripwireItem(const std::string& direction, int x1, int y1, int x2, int y2)
{
    return "<item><direction>" + direction + "</direction><startPoint><X>" + std::to_string(x1)
        + "</X><Y>" + std::to_string(y1) + "</Y></startPoint><endPoint><X>" + std::to_string(x2)
        + "</X><Y>" + std::to_string(y2) + "</Y></endPoint></item>";
}

// Slots past the given lines keep their default values, which is the state the parser is expected
// to leave in unused slots.
TripwireConfig tripwire(bool enabled, std::vector<TripwireLine> lines)
{
    TripwireConfig c;
    c.enabled = enabled;
    c.lineCount = static_cast<int32_t>(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        c.lines[i] = lines[i];
    return c;
}

// Lines get ids 1, 2 and so on by item position and are capped at four. An empty item still takes
// a slot, while children not named item are skipped without using an id. lineInfo is used whenever
// present, even empty; line is used only without it. A coordinate that is missing, empty, not a
// number or outside 32 bits becomes 0. "12.7" reads as 12 and "-5" stays negative. Only upper-case
// X and Y are read.
TEST_F(ConfigParsers, TripwireConfig)
{
    const struct
    {
        const char* name;
        std::string input;
        bool ok;
        TripwireConfig expected;
    } cases[] = {
        {"two lines",
            answer("<tripwire><switch>true</switch><lineInfo>"
                + tripwireItem("rightortop", 100, 200, 300, 400)
                + tripwireItem("leftorbotton", 0, 10000, 10000, 0) + "</lineInfo></tripwire>"),
            true,
            tripwire(true,
                {{1, "", 3, {100, 200}, {300, 400}}, {2, "", 2, {0, 10000}, {10000, 0}}})},
        {"six items give four",
            answer("<tripwire><lineInfo>" + tripwireItem("none", 1, 1, 1, 1)
                + tripwireItem("none", 2, 2, 2, 2) + tripwireItem("none", 3, 3, 3, 3)
                + tripwireItem("none", 4, 4, 4, 4) + tripwireItem("none", 5, 5, 5, 5)
                + tripwireItem("none", 6, 6, 6, 6) + "</lineInfo></tripwire>"),
            true,
            tripwire(false,
                {{1, "", 1, {1, 1}, {1, 1}}, {2, "", 1, {2, 2}, {2, 2}},
                    {3, "", 1, {3, 3}, {3, 3}}, {4, "", 1, {4, 4}, {4, 4}}})},
        {"empty item takes a slot",
            answer("<tripwire><lineInfo><item/>" + tripwireItem("none", 5, 6, 7, 8)
                + "</lineInfo></tripwire>"),
            true, tripwire(false, {{1, "", 0, {}, {}}, {2, "", 1, {5, 6}, {7, 8}}})},
        {"other children between items are skipped",
            answer("<tripwire><lineInfo><count>2</count>" + tripwireItem("none", 1, 2, 3, 4)
                + "<itemX/>" + tripwireItem("none", 5, 6, 7, 8) + "</lineInfo></tripwire>"),
            true, tripwire(false, {{1, "", 1, {1, 2}, {3, 4}}, {2, "", 1, {5, 6}, {7, 8}}})},
        {"empty lineInfo wins over line",
            answer("<tripwire><switch>1</switch><line>" + tripwireItem("none", 1, 2, 3, 4)
                + "</line><lineInfo/></tripwire>"),
            true, tripwire(true, {})},
        {"line when there is no lineInfo",
            answer("<tripwire><line>" + tripwireItem("rightortop", 1, 2, 3, 4) + "</line></tripwire>"),
            true, tripwire(false, {{1, "", 3, {1, 2}, {3, 4}}})},
        {"coordinates: missing, empty, not a number, out of range, negative, fraction",
            answer("<tripwire><lineInfo><item><startPoint><Y/></startPoint><endPoint>"
                "<X>abc</X><Y>99999999999</Y></endPoint></item><item><startPoint><X>-5</X>"
                "<Y>12.7</Y></startPoint></item></lineInfo></tripwire>"),
            true, tripwire(false, {{1, "", 0, {0, 0}, {0, 0}}, {2, "", 0, {-5, 12}, {0, 0}}})},
        {"coordinates are lower-case-sensitive",
            answer("<tripwire><lineInfo><item><startPoint><x>5</x><y>6</y></startPoint></item>"
                "</lineInfo></tripwire>"),
            true, tripwire(false, {{1, "", 0, {0, 0}, {0, 0}}})},
        {"neither list keeps the switch read so far",
            answer("<tripwire><switch>true</switch><lines/></tripwire>"), false, tripwire(true, {})},
        {"no tripwire", answer("<perimeter/>"), false, tripwire(false, {})},
        {"parse error still resets", "<config>", false, tripwire(false, {})},
        {"no root still resets", "<!-- -->", false, tripwire(false, {})},
    };
    for (const auto& c: cases)
    {
        // Starting from garbage proves the parser resets each field, instead of merely leaving
        // zero-initialised values alone.
        TripwireConfig config = garbageTripwire();
        EXPECT_EQ(netUtils::parseTripwireConfig(c.input, config), c.ok) << "case: " << c.name;
        EXPECT_EQ(describe(config), describe(c.expected)) << "case: " << c.name;
    }
}

// Only the three exact lower-case words map to a direction: "rightortop" to 3, "leftorbotton" to 2
// and "none" to 1. Any other text, blanks around a word or a different spelling gives 0, and the
// line still gets id 1.
TEST_F(ConfigParsers, TripwireDirectionWords)
{
    const struct
    {
        std::string word;
        int32_t direction;
    } cases[] = {
        {"rightortop", 3},
        {"leftorbotton", 2},
        {"none", 1},
        {"RightOrTop", 0},
        {"leftorbottom", 0}, //< Only the camera's own spelling counts.
        {" none", 0},
        {"none ", 0},
        {"both", 0},
        {"3", 0},
        {"", 0},
    };
    for (const auto& c: cases)
    {
        TripwireConfig config;
        ASSERT_TRUE(netUtils::parseTripwireConfig(
            answer("<tripwire><lineInfo><item><direction>" + c.word
                + "</direction></item></lineInfo></tripwire>"),
            config));
        EXPECT_EQ(config.lines[0].direction, c.direction) << "case: '" << c.word << "'";
        EXPECT_EQ(config.lines[0].id, 1) << "case: '" << c.word << "'";
    }
}

// The three parsers that read a switch share one rule: it is on only for the exact text "true" or
// "1". Case, blanks, a line break or a leading zero turn it off. Only the first switch element
// counts, and CDATA text is read like plain text.
TEST_F(ConfigParsers, SwitchIsTrueOnlyForTrueAndOne)
{
    const struct
    {
        const char* name;
        std::string element;
        bool enabled;
    } cases[] = {
        {"true", "<switch>true</switch>", true},
        {"1", "<switch>1</switch>", true},
        {"yes", "<switch>yes</switch>", false},
        {"TRUE", "<switch>TRUE</switch>", false},
        {"blank before true", "<switch> true</switch>", false},
        {"line break after 1", "<switch>1\n</switch>", false},
        {"false", "<switch>false</switch>", false},
        {"0", "<switch>0</switch>", false},
        {"01", "<switch>01</switch>", false},
        {"without text", "<switch/>", false},
        {"absent", "", false},
        {"first switch counts", "<switch>true</switch><switch>false</switch>", true},
        {"CDATA", "<switch><![CDATA[true]]></switch>", true},
    };
    for (const auto& c: cases)
    {
        TripwireConfig tripwireConfig;
        ASSERT_TRUE(netUtils::parseTripwireConfig(
            answer("<tripwire>" + c.element + "<lineInfo/></tripwire>"), tripwireConfig));
        EXPECT_EQ(tripwireConfig.enabled, c.enabled) << "case: tripwire " << c.name;

        PerimeterConfig perimeterConfig;
        ASSERT_TRUE(netUtils::parsePerimeterConfig(
            answer("<perimeter>" + c.element + "<regionInfo/></perimeter>"), perimeterConfig));
        EXPECT_EQ(perimeterConfig.enabled, c.enabled) << "case: perimeter " << c.name;

        SmartVfdConfig vfdConfig;
        ASSERT_TRUE(netUtils::parseSmartVfdConfig(answer("<vfd>" + c.element + "</vfd>"), vfdConfig));
        EXPECT_EQ(vfdConfig.enabled, c.enabled) << "case: vfd " << c.name;
    }
}

// ------------------------------------------------------------------------------------------
// Perimeter configuration.

std::string points(const std::vector<Point>& list, const std::string& listName = "pointGroup")
{
    std::string text = "<" + listName + ">";
    for (const auto& p: list)
        text += "<item><X>" + std::to_string(p.x) + "</X><Y>" + std::to_string(p.y) + "</Y></item>";
    return text + "</" + listName + ">";
}

PerimeterConfig perimeter(bool enabled, std::vector<BoundaryInfo> regions)
{
    PerimeterConfig c;
    c.enabled = enabled;
    c.regionCount = static_cast<int32_t>(regions.size());
    for (size_t i = 0; i < regions.size(); ++i)
        c.regions[i] = regions[i];
    return c;
}

// The point count is derived from the corners, and the colour stays empty, as the parser leaves
// it.
BoundaryInfo region(int32_t id, std::vector<Point> corners)
{
    return {id, static_cast<int32_t>(corners.size()), "", corners};
}

// A region's id is its 1-based position, but it is written only when the region has a point list.
// A region without one keeps id 0 while the next region still gets 2. Regions are capped at four,
// and all ten points of a region are kept. pointGroup is used over point, and regionInfo over
// boundary, whenever present, even when empty. Inside a point list every item counts, even an
// empty one, and a bad coordinate becomes 0.
TEST_F(ConfigParsers, PerimeterConfig)
{
    const std::vector<Point> triangle = {{0, 0}, {10000, 0}, {5000, 10000}};
    std::vector<Point> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({i * 100, i * 200});

    const struct
    {
        const char* name;
        std::string input;
        bool ok;
        PerimeterConfig expected;
    } cases[] = {
        {"one triangle",
            answer("<perimeter><switch>true</switch><regionInfo><item>" + points(triangle)
                + "</item></regionInfo></perimeter>"),
            true, perimeter(true, {region(1, triangle)})},
        {"region without point list keeps id 0, the next gets 2",
            answer("<perimeter><regionInfo><item><name>a</name></item><item>" + points(triangle)
                + "</item></regionInfo></perimeter>"),
            true, perimeter(false, {region(0, {}), region(2, triangle)})},
        {"empty point list still sets the id",
            answer("<perimeter><regionInfo><item><pointGroup/></item></regionInfo></perimeter>"),
            true, perimeter(false, {region(1, {})})},
        {"six regions give four",
            answer("<perimeter><regionInfo>" + "<item>"s + points({{1, 1}}) + "</item><item>"
                + points({{2, 2}}) + "</item><item>" + points({{3, 3}}) + "</item><item>"
                + points({{4, 4}}) + "</item><item>" + points({{5, 5}}) + "</item><item>"
                + points({{6, 6}}) + "</item></regionInfo></perimeter>"),
            true,
            perimeter(false,
                {region(1, {{1, 1}}), region(2, {{2, 2}}), region(3, {{3, 3}}),
                    region(4, {{4, 4}})})},
        {"ten points",
            answer("<perimeter><regionInfo><item>" + points(ten) + "</item></regionInfo></perimeter>"),
            true, perimeter(false, {region(1, ten)})},
        {"point when there is no pointGroup",
            answer("<perimeter><regionInfo><item>" + points(triangle, "point")
                + "</item></regionInfo></perimeter>"),
            true, perimeter(false, {region(1, triangle)})},
        {"pointGroup wins over point, even empty",
            answer("<perimeter><regionInfo><item>" + points(triangle, "point")
                + "<pointGroup/></item></regionInfo></perimeter>"),
            true, perimeter(false, {region(1, {})})},
        {"boundary when there is no regionInfo",
            answer("<perimeter><boundary><item>" + points(triangle) + "</item></boundary></perimeter>"),
            true, perimeter(false, {region(1, triangle)})},
        {"empty regionInfo wins over boundary",
            answer("<perimeter><boundary><item>" + points(triangle)
                + "</item></boundary><regionInfo/></perimeter>"),
            true, perimeter(false, {})},
        {"bad coordinates are 0, every point item counts",
            answer("<perimeter><regionInfo><item><pointGroup><item><X>x</X><Y>7</Y></item>"
                "<item/><other/><item><X>3000000000</X></item></pointGroup></item>"
                "</regionInfo></perimeter>"),
            true, perimeter(false, {region(1, {{0, 7}, {0, 0}, {0, 0}})})},
        {"neither list keeps the switch read so far",
            answer("<perimeter><switch>1</switch></perimeter>"), false, perimeter(true, {})},
        {"no perimeter", answer("<tripwire/>"), false, perimeter(false, {})},
        {"parse error still resets", "", false, perimeter(false, {})},
    };
    // Each case starts from a filled region array, so the expected rendering proves that unused
    // region slots were reset.
    for (const auto& c: cases)
    {
        PerimeterConfig config = garbagePerimeter();
        EXPECT_EQ(netUtils::parsePerimeterConfig(c.input, config), c.ok) << "case: " << c.name;
        EXPECT_EQ(describe(config), describe(c.expected)) << "case: " << c.name;
    }
}

// ------------------------------------------------------------------------------------------
// Face-detection configuration.

std::string vfdRect(const std::string& x1, const std::string& y1, const std::string& x2,
    const std::string& y2)
{
    return "<regionInfo><item>" + x1 + y1 + x2 + y2 + "</item></regionInfo>";
}

// Text that does not convert gives the fallbacks 1 for the hold time, 5000 for the largest face
// frame and 300 for the smallest; 99999999999 is also refused. A missing or empty element leaves
// the reset value 0. The mode text is copied with entities resolved and blanks kept. The rectangle
// is read only from the first item of regionInfo, and only when all four corners have text. A
// corner that does not convert is then 0. The element name vfd is case-sensitive.
TEST_F(ConfigParsers, SmartVfdConfig)
{
    const std::string x1 = "<X1>100</X1>", y1 = "<Y1>200</Y1>", x2 = "<X2>9000</X2>",
        y2 = "<Y2>9500</Y2>";
    const struct
    {
        const char* name;
        std::string input;
        bool ok;
        SmartVfdConfig expected;
    } cases[] = {
        {"camera answer",
            answer("<vfd><switch>true</switch><detectAlarmMode>once</detectAlarmMode>"
                "<alarmHoldTime>10</alarmHoldTime><maxFaceFrame>4000</maxFaceFrame>"
                "<minFaceFrame>200</minFaceFrame>" + vfdRect(x1, y1, x2, y2) + "</vfd>"),
            true, {true, "once", 10, 4000, 200, {100, 200}, {9000, 9500}}},
        {"fallbacks for texts that do not convert",
            answer("<vfd><alarmHoldTime>x</alarmHoldTime><maxFaceFrame>big</maxFaceFrame>"
                "<minFaceFrame>99999999999</minFaceFrame></vfd>"),
            true, {false, "", 1, 5000, 300, {}, {}}},
        {"no fallback for missing or empty elements",
            answer("<vfd><alarmHoldTime/><maxFaceFrame></maxFaceFrame></vfd>"),
            true, {false, "", 0, 0, 0, {}, {}}},
        {"numbers read as stoi does",
            answer("<vfd><alarmHoldTime> 7s</alarmHoldTime><maxFaceFrame>-1</maxFaceFrame>"
                "<minFaceFrame>0</minFaceFrame></vfd>"),
            true, {false, "", 7, -1, 0, {}, {}}},
        {"mode text copied unchanged",
            answer("<vfd><detectAlarmMode> a &amp; b\n</detectAlarmMode></vfd>"),
            true, {false, " a & b\n", 0, 0, 0, {}, {}}},
        {"rectangle without Y2 stays zero",
            answer("<vfd>" + vfdRect(x1, y1, x2, "") + "</vfd>"), true, {}},
        {"rectangle with an empty Y2 stays zero",
            answer("<vfd>" + vfdRect(x1, y1, x2, "<Y2/>") + "</vfd>"), true, {}},
        {"X1 not a number leaves only its coordinate",
            answer("<vfd>" + vfdRect("<X1>a</X1>", y1, x2, y2) + "</vfd>"),
            true, {false, "", 0, 0, 0, {0, 200}, {9000, 9500}}},
        {"only the first item counts",
            answer("<vfd><regionInfo><item><X1>1</X1></item><item>" + x1 + y1 + x2 + y2
                + "</item></regionInfo></vfd>"),
            true, {}},
        {"corners outside an item are not read",
            answer("<vfd><regionInfo>" + x1 + y1 + x2 + y2 + "</regionInfo></vfd>"), true, {}},
        {"empty vfd", answer("<vfd/>"), true, {}},
        {"no vfd", answer("<VFD/>"), false, {}},
        {"parse error still resets", "<vfd>", false, {}},
    };
    for (const auto& c: cases)
    {
        // Starting from garbage shows that the fields the parser leaves alone end at 0, not at the
        // garbage values.
        SmartVfdConfig config = garbageVfd();
        EXPECT_EQ(netUtils::parseSmartVfdConfig(c.input, config), c.ok) << "case: " << c.name;
        EXPECT_EQ(describe(config), describe(c.expected)) << "case: " << c.name;
    }
}

// ------------------------------------------------------------------------------------------
// Device information.

TEST_F(ConfigParsers, DeviceInfo)
{
    // A count that does not convert becomes 1. A count element without text, or no count element,
    // leaves the caller's value untouched, unlike the configuration parsers, which reset their
    // output. Without <deviceInfo> the result is false.
    const struct
    {
        const char* name;
        std::string input;
        bool ok;
        int count;
    } cases[] = {
        {"channel count", answer("<deviceInfo><chlMaxCount>4</chlMaxCount></deviceInfo>"), true, 4},
        {"not a number gives 1", answer("<deviceInfo><chlMaxCount>n/a</chlMaxCount></deviceInfo>"),
            true, 1},
        {"without text keeps the count", answer("<deviceInfo><chlMaxCount/></deviceInfo>"), true, 99},
        {"missing keeps the count", answer("<deviceInfo/>"), true, 99},
        {"no deviceInfo", answer("<chlMaxCount>4</chlMaxCount>"), false, 99},
        {"parse error", "<deviceInfo>", false, 99},
    };
    for (const auto& c: cases)
    {
        int count = 99;
        EXPECT_EQ(netUtils::parseDeviceInfo(c.input, count), c.ok) << "case: " << c.name;
        EXPECT_EQ(count, c.count) << "case: " << c.name;
    }
}

// ------------------------------------------------------------------------------------------
// Large and odd inputs.

TEST_F(ConfigParsers, TenMegabyteTextIsCopiedWhole)
{
    // The 10 MiB mode text comes back whole, and the 1 MiB of blanks plus "junk" before the first
    // '<' is removed by preprocessing; no line is written.
    const std::string mode(10 * 1024 * 1024, 'm');
    SmartVfdConfig config;
    ASSERT_TRUE(netUtils::parseSmartVfdConfig(
        std::string(1024 * 1024, ' ') + "junk" + answer("<vfd><detectAlarmMode>" + mode
            + "</detectAlarmMode><alarmHoldTime>3</alarmHoldTime></vfd>"),
        config));
    EXPECT_EQ(config.detectAlarmMode.size(), mode.size());
    EXPECT_EQ(config.detectAlarmMode, mode);
    EXPECT_EQ(config.alarmHoldTime, 3);
    EXPECT_TRUE(m_log.text().empty());
}

TEST_F(ConfigParsers, DeepNestingIsEitherReadOrRefusedWithALine)
{
    // The empty nested elements sit after alarmHoldTime inside vfd, so a document that parses
    // still yields that field.
    const auto nested = [](int depth)
    {
        std::string open, close;
        for (int i = 0; i < depth; ++i)
        {
            open += "<n>";
            close += "</n>";
        }
        return answer("<vfd><alarmHoldTime>5</alarmHoldTime>" + open + close + "</vfd>");
    };

    // Well inside the XML library's depth limit the document reads normally.
    SmartVfdConfig config;
    EXPECT_TRUE(netUtils::parseSmartVfdConfig(nested(50), config));
    EXPECT_EQ(config.alarmHoldTime, 5);
    EXPECT_TRUE(m_log.text().empty());

    // Beyond it the library refuses the document; the parser reports it and survives.
    m_log.clear();
    const std::string tooDeep = nested(100);
    EXPECT_FALSE(netUtils::parseSmartVfdConfig(tooDeep, config));
    EXPECT_EQ(m_log.messages(), std::vector<std::string>{expectedParseError(tooDeep)});

    // So many elements are refused before the library sees them.
    m_log.clear();
    // 100000 nested elements are far above the 65536-node bound, so the count check reports first
    // and the library's depth error never appears.
    EXPECT_FALSE(netUtils::parseSmartVfdConfig(nested(100000), config));
    EXPECT_EQ(m_log.messages(),
        std::vector<std::string>{"Failed to parse XML data: more than 65536 nodes"});
}

} // namespace
