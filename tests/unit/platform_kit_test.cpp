// What the plugin relies on of the platform stand-in (nx_kit) and of its own log lines.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nx/kit/debug.h>
#include <nx/kit/ini_config.h>
#include <nx/kit/json.h>
#include <nx/kit/utils.h>

#include "log.h"
#include "log_timestamp.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;
using nx::kit::detail::json11::Json;
using nx::kit::detail::json11::JsonParse;
using nx::vms_server_plugins::analytics::Vigrel::logTimestamp;

// ------------------------------------------------------------------------------------------
// The .ini directory rule and the platform's boolean spelling.

TEST(IniFilesDir, NxIniDirThenHomeThenSystem)
{
    // iniFilesDirFor is given both environment values as arguments, so the rule can be checked
    // without changing the process environment. A null pointer and an empty string both count as
    // unset, and NX_INI_DIR is used as given, relative or not, with one "/" appended even when it
    // already ends in one.
    const struct
    {
        const char* name;
        const char* nxIniDir;
        const char* home;
        std::string expected;
    } cases[] = {
        {"NX_INI_DIR wins", "/opt/ini", "/home/u", "/opt/ini/"},
        {"NX_INI_DIR with a slash gets another", "/opt/ini/", nullptr, "/opt/ini//"},
        {"NX_INI_DIR empty falls to HOME", "", "/home/u", "/home/u/.config/nx_ini/"},
        {"NX_INI_DIR unset falls to HOME", nullptr, "/home/u", "/home/u/.config/nx_ini/"},
        {"both empty", "", "", "/etc/nx_ini/"},
        {"both unset", nullptr, nullptr, "/etc/nx_ini/"},
        {"HOME empty", nullptr, "", "/etc/nx_ini/"},
        {"relative NX_INI_DIR kept", "rel", nullptr, "rel/"},
    };
    for (const auto& c: cases)
    {
        // The expected path always ends in "/", so callers can append a file name directly.
        EXPECT_EQ(nx::kit::detail::iniFilesDirFor(c.nxIniDir, c.home), c.expected)
            << "case: " << c.name;
    }
}

// Only the exact spellings "true", "1", "false" and "0" are readable. Other case forms, "yes", an
// empty text and other digits are refused.
TEST(IniFilesDir, BooleanSpellings)
{
    const struct
    {
        std::string text;
        bool readable;
        bool value;
    } cases[] = {
        {"true", true, true}, {"1", true, true}, {"false", true, false}, {"0", true, false},
        {"TRUE", false, false}, {"yes", false, false}, {"", false, false}, {"2", false, false},
    };
    for (const auto& c: cases)
    {
        // The output starts as the opposite of the expected value, so a parse that reports success
        // without writing its result fails the check.
        bool value = !c.value;
        EXPECT_EQ(nx::kit::detail::parseBool(c.text, &value), c.readable) << "case: " << c.text;
        if (c.readable)
        {
            // The output is compared only after a successful read; what an unreadable text leaves
            // in it is not part of the rule.
            EXPECT_EQ(value, c.value) << "case: " << c.text;
        }
    }
}

// ------------------------------------------------------------------------------------------
// JSON dump and parse.

TEST(JsonDump, OneLineSortedMembersAndNumberForms)
{
    const struct
    {
        const char* name;
        Json value;
        std::string expected;
    } cases[] = {
        {"integer zero", Json(0), "0"},
        {"integer one", Json(1), "1"},
        {"negative integer", Json(-42), "-42"},
        {"largest int", Json(std::numeric_limits<int>::max()), "2147483647"},
        {"smallest int", Json(std::numeric_limits<int>::min()), "-2147483648"},
        {"double one", Json(1.0), "1"},
        {"double zero", Json(0.0), "0"},
        {"quarter", Json(0.25), "0.25"},
        {"a tenth at 17 digits", Json(0.1), "0.10000000000000001"},
        {"a third", Json(1.0 / 3), "0.33333333333333331"},
        {"grid fraction", Json(1234 / 10000.0), "0.1234"},
        {"large double", Json(1e20), "1e+20"},
        {"small double", Json(1e-7), "9.9999999999999995e-08"},
        {"negative zero", Json(-0.0), "-0"},
        {"not a number", Json(std::nan("")), "null"},
        {"infinity", Json(std::numeric_limits<double>::infinity()), "null"},
        {"true", Json(true), "true"},
        {"null", Json(), "null"},
        {"empty text", Json(""), "\"\""},
        {"escapes", Json("q\"b\\n\nr\rt\tb\bf\f\x01\x1f/\x7f"),
            "\"q\\\"b\\\\n\\nr\\rt\\tb\\bf\\f\\u0001\\u001f/\x7f\""},
        {"UTF-8 kept", Json("\xC3\xA9"), "\"\xC3\xA9\""},
        {"empty array", Json(Json::array{}), "[]"},
        {"array", Json(Json::array{1, 0.5, "x", nullptr, false}), "[1, 0.5, \"x\", null, false]"},
        {"empty object", Json(Json::object{}), "{}"},
        {"members by byte order",
            Json(Json::object{{"b", 1}, {"a", 2}, {"B", 3}, {"\xC3\xA9", 4}, {"_", 5}, {"", 6}}),
            "{\"\": 6, \"B\": 3, \"_\": 5, \"a\": 2, \"b\": 1, \"\xC3\xA9\": 4}"},
        {"nested",
            Json(Json::object{{"figure",
                Json::object{{"points", Json::array{Json::array{0.25, 1}}}, {"type", "Line"}}},
                {"label", "Line 1"}}),
            "{\"figure\": {\"points\": [[0.25, 1]], \"type\": \"Line\"}, \"label\": \"Line 1\"}"},
    };
    // dump() is compared as a whole string, so any change to spacing or member order shows up
    // here.
    for (const auto& c: cases)
        EXPECT_EQ(c.value.dump(), c.expected) << "case: " << c.name;
}

TEST(JsonParse, StandardDocuments)
{
    const struct
    {
        const char* name;
        std::string input;
        std::string dumped;
    } cases[] = {
        {"object", " {\"b\": [1, 2.5, -0.5e1], \"a\": {\"x\": null}} \n",
            "{\"a\": {\"x\": null}, \"b\": [1, 2.5, -5]}"},
        {"literals", "[true,false,null]", "[true, false, null]"},
        {"escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\"", "\"\\\"\\\\/\\b\\f\\n\\r\\tA\xC3\xA9\""},
        {"surrogate pair", "\"\\ud83d\\ude00\"", "\"\xF0\x9F\x98\x80\""},
        {"integer beyond int reads as a double", "2147483648", "2147483648"},
        {"zero", "0", "0"},
        {"a tenth", "0.1", "0.10000000000000001"},
    };
    for (const auto& c: cases)
    {
        // The error text starts out non-empty, so the check also proves that a successful parse
        // clears it.
        std::string error = "stale";
        const Json value = Json::parse(c.input, error);
        EXPECT_EQ(error, "") << "case: " << c.name;
        EXPECT_EQ(value.dump(), c.dumped) << "case: " << c.name;
    }

    std::string error;
    // An integral double still dumps as "7", so is_integer is the only way these two inputs can be
    // told apart.
    EXPECT_TRUE(Json::parse("7", error).is_integer());
    EXPECT_FALSE(Json::parse("7.0", error).is_integer());
    EXPECT_EQ(Json::parse("{\"showOnCamera\": true}", error)["showOnCamera"].bool_value(), true);
}

// Every malformed input gives a null value together with a non-empty error. Because the valid
// input "null" also gives a null value, a caller has to look at the error text, not only at
// is_null, to detect a failure.
TEST(JsonParse, ErrorsGiveNullAndAText)
{
    const struct
    {
        const char* name;
        std::string input;
    } cases[] = {
        {"empty", ""},
        {"blanks", "  "},
        {"open object", "{"},
        {"trailing comma in array", "[1,]"},
        {"trailing comma in object", "{\"a\": 1,}"},
        {"missing colon", "{\"a\" 1}"},
        {"unquoted name", "{a: 1}"},
        {"leading zero", "01"},
        {"bare point", "1."},
        {"bare exponent", "1e"},
        {"plus sign", "+1"},
        {"short literal", "tru"},
        {"bad escape", "\"\\x\""},
        {"short unicode escape", "\"\\u12\""},
        {"raw line feed in text", "\"a\nb\""},
        {"unterminated text", "\"abc"},
        {"text after the value", "{} x"},
        {"two values", "1 2"},
        {"comment in standard mode", "// c\n1"},
        {"NUL after the value", "1\0"s},
        {"single quotes", "'a'"},
    };
    for (const auto& c: cases)
    {
        std::string error;
        const Json value = Json::parse(c.input, error);
        EXPECT_TRUE(value.is_null()) << "case: " << c.name;
        EXPECT_FALSE(error.empty()) << "case: " << c.name;
    }
}

TEST(JsonParse, CommentsOnlyWhenAsked)
{
    std::string error;
    EXPECT_EQ(Json::parse("/* a */ [1, // b\n 2]", error, JsonParse::COMMENTS).dump(), "[1, 2]");
    EXPECT_EQ(error, "");
    EXPECT_TRUE(Json::parse("/* open", error, JsonParse::COMMENTS).is_null());
    EXPECT_FALSE(error.empty());
}

// The nesting limit lies between the two depths tried: 100 levels of arrays or objects parse,
// while 100000 levels end in a null value and an error text instead of a crash.
TEST(JsonParse, DeepNestingIsRefusedWithoutCrashing)
{
    for (const int depth: {100, 100000})
    {
        const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
        // Builds depth objects, each holding the next one under the key "a", with 1 as the
        // innermost value.
        const std::string objects = [depth]
        {
            std::string text;
            for (int i = 0; i < depth; ++i)
                text += "{\"a\":";
            return text + "1" + std::string(depth, '}');
        }();
        for (const auto& input: {arrays, objects})
        {
            std::string error;
            const Json value = Json::parse(input, error);
            if (depth == 100)
            {
                EXPECT_EQ(error, "") << "case: depth " << depth;
                EXPECT_FALSE(value.is_null()) << "case: depth " << depth;
            }
            else
            {
                EXPECT_TRUE(value.is_null()) << "case: depth " << depth;
                EXPECT_FALSE(error.empty()) << "case: depth " << depth;
            }
        }
        // Unclosed nesting ends in an error as well.
        std::string error;
        // Opening brackets alone reach the same error at either depth.
        EXPECT_TRUE(Json::parse(std::string(depth, '['), error).is_null());
        EXPECT_FALSE(error.empty());
    }
}

// ------------------------------------------------------------------------------------------
// Time stamps.

class LogTimestamp: public ::testing::Test
{
protected:
    // TZ is saved and then set to UTC, so the clock faces the cases expect, written in UTC, come
    // out the same on any machine. TearDown puts back the earlier value, or removes TZ if there
    // was none.
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        m_hadTz = tz != nullptr;
        if (tz)
            m_savedTz = tz;
        // Setting the variable alone does not change local-time conversion; tzset() must read TZ
        // again first.
        setenv("TZ", "UTC", 1);
        tzset();
    }

    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // Turns signed nanoseconds since the epoch into a system_clock time point. duration_cast
    // converts them to the clock's own tick, whatever that tick is on the platform.
    static std::chrono::system_clock::time_point at(int64_t nanoseconds)
    {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(nanoseconds)));
    }

private:
    bool m_hadTz = false;
    std::string m_savedTz;
};

// The digits after the point are cut, not rounded: kMs - 1 still shows .000. Before the epoch, the
// fraction is counted from the earlier whole second: -1500 ms is second -2 plus 500 ms, which
// gives 58.500.
TEST_F(LogTimestamp, MillisecondsAreCutNotRounded)
{
    constexpr int64_t kSecond = 1000000000;
    constexpr int64_t kMs = 1000000;
    const int64_t leapDay = 1709251199LL * kSecond; //< 2024-02-29 23:59:59 UTC.
    const struct
    {
        const char* name;
        int64_t nanoseconds;
        std::string expected;
    } cases[] = {
        {"epoch", 0, "1970-01-01 00:00:00.000"},
        {"5 ms after a second", 5 * kMs, "1970-01-01 00:00:00.005"},
        {"42 ms", 42 * kMs, "1970-01-01 00:00:00.042"},
        {"just below 1 ms", kMs - 1, "1970-01-01 00:00:00.000"},
        {"999999999 ns keeps the second", 999999999, "1970-01-01 00:00:00.999"},
        {"a whole second", kSecond, "1970-01-01 00:00:01.000"},
        {"end of a leap day", leapDay + 999999999, "2024-02-29 23:59:59.999"},
        {"the next day", leapDay + kSecond, "2024-03-01 00:00:00.000"},
        // Before the epoch the text still shows that instant's clock face.
        {"1 ns before the epoch", -1, "1969-12-31 23:59:59.999"},
        {"1.5 s before the epoch", -1500 * kMs, "1969-12-31 23:59:58.500"},
        {"latest representable", std::numeric_limits<int64_t>::max(), "2262-04-11 23:47:16.854"},
        {"earliest representable", std::numeric_limits<int64_t>::min(), "1677-09-21 00:12:43.145"},
    };
    for (const auto& c: cases)
        EXPECT_EQ(logTimestamp(at(c.nanoseconds)), c.expected) << "case: " << c.name;
}

TEST_F(LogTimestamp, AlwaysTwentyThreeCharacters)
{
    // The clock counts nanoseconds in 64 bits, so its years are 1677 to 2262.
    const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})");
    // About ±9223372035 seconds is the widest whole-second range for which adding or subtracting
    // 999999999 ns still fits in int64_t nanoseconds. The step of 123456789 s lands on many
    // different dates across that range.
    for (int64_t seconds = -9223372035LL; seconds <= 9223372035LL; seconds += 123456789LL)
    {
        for (const int64_t fraction: {0LL, 1LL, 999999999LL})
        {
            // The fraction takes the sign of the seconds, so n moves away from zero and reaches
            // both ends of the range without overflow.
            const int64_t n = seconds * 1000000000LL + (seconds < 0 ? -fraction : fraction);
            const std::string text = logTimestamp(at(n));
            EXPECT_TRUE(std::regex_match(text, shape)) << "case: " << n << " -> " << text;
        }
    }
    // A live clock reading is also checked, for length only, since its value cannot be known in
    // advance.
    EXPECT_EQ(logTimestamp(std::chrono::system_clock::now()).size(), 23u);
}

// ------------------------------------------------------------------------------------------
// Log lines.

/** A stream buffer that keeps every write call apart. */
class ChunkRecorder: public std::streambuf
{
public:
    // One entry per call to xsputn or overflow. A log line that arrives as one entry was therefore
    // written in a single call.
    std::vector<std::string> chunks;

protected:
    // Returning n reports that every byte was taken, so the stream never goes into a failed state.
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        chunks.emplace_back(s, static_cast<size_t>(n));
        return n;
    }

    // Each single character pushed through overflow becomes a chunk of its own. An eof value
    // records nothing and is returned as it came.
    int_type overflow(int_type c) override
    {
        if (c != traits_type::eof())
            chunks.emplace_back(1, traits_type::to_char_type(c));
        return c;
    }
};

TEST(LogLine, ShapeAndOneWrite)
{
    ChunkRecorder recorder;
    std::ostream stream(&recorder);
    // The debug output goes to the recorder until the null pointer set after the call puts the
    // default back.
    nx::kit::debug::setStream(&stream);
    const auto before = std::chrono::system_clock::now();
    VIGREL_LOG("camera.local", "Subscribe OK");
    const auto after = std::chrono::system_clock::now();
    nx::kit::debug::setStream(nullptr);

    // A single chunk means the tags, the time stamp, the text and the newline all went through one
    // write.
    ASSERT_EQ(recorder.chunks.size(), 1u) << "the line must be written in one piece";
    const std::string& line = recorder.chunks[0];
    // The first bracket holds this file's base name, the way printPrefix forms it; the second
    // bracket holds the tag passed to VIGREL_LOG.
    const std::regex shape(
        R"(\[platform_kit_test\] \[camera\.local\] \[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\] Subscribe OK\n)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    // Comparing as text works because the stamp has a fixed width with zero padding, so string
    // order matches time order.
    EXPECT_GE(match[1].str(), logTimestamp(before));
    EXPECT_LE(match[1].str(), logTimestamp(after));
}

TEST(LogLine, DiagnosticLinesOnlyWithEnableOutput)
{
    test::LogCapture log;
    int built = 0;
    // The counter shows whether the message expression was evaluated, not only whether the line
    // was written.
    const auto message = [&built] { ++built; return std::string("diagnostic"); };
    {
        test::ScopedEnableOutput output(false);
        VIGREL_DEBUG_LOG("tag", message());
        EXPECT_EQ(built, 0) << "the message must not even be built";
        EXPECT_EQ(log.text(), "");
    }
    {
        test::ScopedEnableOutput output(true);
        VIGREL_DEBUG_LOG("tag", message());
        EXPECT_EQ(built, 1);
        EXPECT_EQ(log.messages(), std::vector<std::string>{"diagnostic"});
    }
}

// Directories are cut at the last "/" or "\\", and only the last extension is removed. A dot
// inside a directory name is ignored, and a path ending in a slash gives an empty name.
TEST(LogLine, PrintPrefixIsTheBaseNameWithoutExtension)
{
    const struct
    {
        const char* file;
        std::string expected;
    } cases[] = {
        {"/work/src/Network/netUtils.cpp", "[netUtils] "},
        {"src/Network/subscriber.cpp", "[subscriber] "},
        {"device_agent.cpp", "[device_agent] "},
        {"C:\\src\\engine.cpp", "[engine] "},
        {"/a.b/engine_compatible_manifest.cpp", "[engine_compatible_manifest] "},
        {"/a.b/noextension", "[noextension] "},
        {"archive.tar.gz", "[archive.tar] "},
        {"/dir/", "[] "},
    };
    for (const auto& c: cases)
        EXPECT_EQ(nx::kit::debug::detail::printPrefix(c.file), c.expected) << "case: " << c.file;
}

// ------------------------------------------------------------------------------------------
// Quoted texts for log lines.

TEST(ToString, QuotesAndEscapes)
{
    // The result is quoted and escaped in C style. Control bytes without a named escape, and DEL,
    // become three-digit octal escapes. An octal escape stops after three digits, while a \x
    // escape would swallow a following hex digit. Bytes of UTF-8 text are kept as they are.
    const struct
    {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"plain", "http://10.0.0.5/", "\"http://10.0.0.5/\""},
        {"empty", "", "\"\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"named escapes", "\n\r\t\a\b\f\v", "\"\\n\\r\\t\\a\\b\\f\\v\""},
        {"other control bytes", "\x01\x1f\x7f", "\"\\001\\037\\177\""},
        // A hex digit after a control byte must stay a character of its own.
        {"control byte then hex digit", "\x01" "A", "\"\\001A\""},
        {"NUL inside", "a\0b"s, "\"a\\000b\""},
        {"UTF-8 kept", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"single quote kept", "it's", "\"it's\""},
    };
    for (const auto& c: cases)
        EXPECT_EQ(nx::kit::utils::toString(c.input), c.expected) << "case: " << c.name;
    // A string literal goes through the const char* overload and must be quoted the same way.
    EXPECT_EQ(nx::kit::utils::toString("abc"), "\"abc\"");
}

} // namespace
