#include <chrono>
#include <climits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "Network/netUtils.h"
#include "scoped_time_zone.h"

namespace {

using nx::kit::detail::json11::Json;
using nx::sdk::Uuid;
using nx::sdk::UuidHelper::fromStdString;
using nx::sdk::UuidHelper::toStdString;

constexpr int kCallerPresetPort = 80;

// parseUrl ---------------------------------------------------------------------------------

TEST(ParseUrl, HostAndPortOfCameraUrls)
{
    const struct
    {
        const char* name;
        std::string url;
        std::string host;
        int port;
    } cases[] = {
        {"full", "http://admin:pass@cam:8080/path", "cam", 8080},
        {"password with @", "http://admin:p@ss@cam:8080/x", "cam", 8080},
        {"password with :", "http://admin:s3cr:et@cam:8080/x", "cam", 8080},
        {"user without password", "http://admin@cam:8081/", "cam", 8081},
        {"user info without scheme", "admin:pw@cam:81", "cam", 81},
        {"bare host", "cam", "cam", kCallerPresetPort},
        {"host and port without scheme", "192.168.1.10:554", "192.168.1.10", 554},
        {"scheme without port", "http://cam/x", "cam", kCallerPresetPort},
        {"only the first :// counts", "rtsp://cam:554/x://y:9", "cam", 554},
        {"blanks around host", "http:// \tcam \r:8080/", "cam", 8080},
        {"empty url", "", "", kCallerPresetPort},
        {"scheme only", "http://", "", kCallerPresetPort},
        {"user info only", "http://user:pw@", "", kCallerPresetPort},
        // A "/" ends the authority even inside the user information.
        {"slash in user info", "http://us/er:pw@cam:8080", "us", kCallerPresetPort},
        {"slash in password", "http://user:12/pw@cam:8080", "user", 12},
        // The authority ends at "?" and "#" as well as at "/".
        {"query without path", "http://cam:8080?channel=1", "cam", 8080},
        {"query without port", "http://cam?x=1", "cam", kCallerPresetPort},
        {"fragment without path", "http://cam#top", "cam", kCallerPresetPort},
        {"@ in query is no user info", "http://cam:81?u=a:b@evil:99", "cam", 81},
        // Bracketed IPv6 literals keep their brackets; the port follows the "]".
        {"ipv6 with port", "http://[fe80::1]:8080/x", "[fe80::1]", 8080},
        {"ipv6 without port", "http://[fe80::1]/x", "[fe80::1]", kCallerPresetPort},
        {"ipv6 with user info", "http://u:p@[::1]:554", "[::1]", 554},
        {"ipv6 without scheme", "[2001:db8::7]:99", "[2001:db8::7]", 99},
        {"ipv6 with query", "http://[::1]:81?x", "[::1]", 81},
        {"ipv6 with blank before", "http:// [::1]:81", "[::1]", 81},
        {"ipv6 with junk after ]", "http://[::1]x:81", "[::1]", kCallerPresetPort},
        {"ipv6 with empty port", "http://[::1]:/", "[::1]", kCallerPresetPort},
        // Without the closing "]" the plain rule applies: the first ":" ends the host.
        {"unclosed bracket", "http://[fe80::1:8080/x", "[fe80", kCallerPresetPort},
    };
    for (const auto& c: cases)
    {
        std::string host = "stale";
        int port = kCallerPresetPort;
        netUtils::parseUrl(c.url, host, port);
        EXPECT_EQ(host, c.host) << "case: " << c.name;
        EXPECT_EQ(port, c.port) << "case: " << c.name;
    }
}

TEST(ParseUrl, PortTextIsReadLikeStoi)
{
    const struct
    {
        const char* name;
        std::string portText;
        int port;
    } cases[] = {
        {"empty", "", kCallerPresetPort},
        {"letters", "abc", kCallerPresetPort},
        {"sign only", "-", kCallerPresetPort},
        {"blank only", " ", kCallerPresetPort},
        {"above int range", "2147483648", kCallerPresetPort},
        {"far above int range", "99999999999999999999", kCallerPresetPort},
        {"below int range", "-2147483649", kCallerPresetPort},
        {"leading blank, below int range", " -2147483649", kCallerPresetPort},
        {"int max", "2147483647", INT_MAX},
        {"int min", "-2147483648", INT_MIN},
        // No range check against 65535.
        {"beyond tcp range", "99999", 99999},
        {"zero", "0", 0},
        {"negative", "-5", -5},
        {"plus sign", "+81", 81},
        {"digits then text", "8080abc", 8080},
        {"leading blanks", " \t8081", 8081},
        {"trailing blank", "8082 ", 8082},
        {"second colon", "8083:9", 8083},
        {"leading zeros", "00081", 81},
    };
    for (const auto& c: cases)
    {
        for (const std::string prefix: {"http://cam:", "http://[::1]:"})
        {
            std::string host;
            int port = kCallerPresetPort;
            netUtils::parseUrl(prefix + c.portText + "/x", host, port);
            EXPECT_EQ(port, c.port) << "case: " << c.name << ", prefix: " << prefix;
        }
    }
}

TEST(ParseUrl, KeepsWhateverPortTheCallerPreset)
{
    std::string host;
    int port = 1234;
    netUtils::parseUrl("http://cam:none/", host, port);
    EXPECT_EQ(host, "cam");
    EXPECT_EQ(port, 1234);
}

// maskUrlPassword --------------------------------------------------------------------------

TEST(MaskUrlPassword, HidesEverythingFromTheFirstColonToTheLastAt)
{
    const struct
    {
        const char* name;
        std::string url;
        std::string masked;
        bool parsesAlike; //< parseUrl reads the same host and port from the masked URL.
    } cases[] = {
        {"password with :", "http://admin:s3cr:et@cam:8080/x", "http://admin:***@cam:8080/x", true},
        {"password with @", "http://admin:p@ss@cam/x", "http://admin:***@cam/x", true},
        {"plain password", "http://admin:secret@cam", "http://admin:***@cam", true},
        {"empty password", "http://admin:@cam:80/", "http://admin:***@cam:80/", true},
        {"without scheme", "admin:pw@cam:81", "admin:***@cam:81", true},
        {"ipv6 host", "http://u:p@[fe80::1]:80/", "http://u:***@[fe80::1]:80/", true},
        {"no user info", "http://cam:8080/x", "http://cam:8080/x", true},
        // The ":" after the "@" belongs to the port, not to a password.
        {"user without password", "http://admin@cam:8080/x", "http://admin@cam:8080/x", true},
        {"empty", "", "", true},
        {"scheme only", "http://", "http://", true},
        // parseUrl ends the authority at these characters; the mask does not.
        {"password with #", "http://admin:pa#ss@cam/", "http://admin:***@cam/", false},
        {"password with ?", "http://admin:pa?ss@cam:81/", "http://admin:***@cam:81/", false},
        {"password with /", "http://admin:pa/ss@cam/x", "http://admin:***@cam/x", false},
        {"password with all of them", "http://admin:a/b?c#d@e:f@cam:81/x",
            "http://admin:***@cam:81/x", false},
        {"upper-case scheme", "HTTP://admin:pa/ss@cam", "HTTP://admin:***@cam", false},
        // Without a scheme, a "://" in the password is no scheme's end.
        {"without scheme, :// in the password", "admin:pa://ss@cam", "admin:***@cam", true},
        {"without scheme, / in the password", "admin:pa/ss@cam:81", "admin:***@cam:81", false},
        {"scheme-relative", "//admin:pa/ss@cam", "//admin:***@cam", true},
        // Hiding too much is fine: an "@" anywhere after a ":" counts.
        {"@ in the path", "http://admin:pw@cam/p@x", "http://admin:***@x", false},
        {"@ only in path", "http://cam:8080/x?u=a:b@c", "http://cam:***@c", false},
        {"@ only in query", "http://cam?u=a:b@c", "http://cam?u=a:***@c", true},
        {"@ only in fragment", "http://cam#a:b@c", "http://cam#a:***@c", true},
        {"no scheme name before ://", " http://admin:pw@cam", " http:***@cam", true},
    };
    for (const auto& c: cases)
    {
        EXPECT_EQ(netUtils::maskUrlPassword(c.url), c.masked) << "case: " << c.name;

        // Where the mask stays inside the user information, the connection is the same.
        std::string host;
        std::string maskedHost;
        int port = kCallerPresetPort;
        int maskedPort = kCallerPresetPort;
        netUtils::parseUrl(c.url, host, port);
        netUtils::parseUrl(netUtils::maskUrlPassword(c.url), maskedHost, maskedPort);
        EXPECT_EQ(c.parsesAlike, maskedHost == host && maskedPort == port) << "case: " << c.name;
    }
}

// makeTrackUuid ----------------------------------------------------------------------------

TEST(MakeTrackUuid, TargetForm)
{
    const struct
    {
        const char* name;
        std::string mac;
        int32_t targetId;
        std::string uuid;
    } cases[] = {
        {"worked example", "AA:BB:CC:DD:EE:FF", 5, "00000000-aabb-ccdd-eeff-000000000005"},
        {"negative id", "AA:BB:CC:DD:EE:FF", -1, "00000000-aabb-ccdd-eeff-0000ffffffff"},
        {"large id", "AA:BB:CC:DD:EE:FF", INT_MAX, "00000000-aabb-ccdd-eeff-00007fffffff"},
        {"lower case", "aa:bb:cc:dd:ee:ff", 5, "00000000-aabb-ccdd-eeff-000000000005"},
        {"hyphens", "AA-BB-CC-DD-EE-FF", 5, "00000000-aabb-ccdd-eeff-000000000005"},
        {"bare digits", "aabbccddeeff", 5, "00000000-aabb-ccdd-eeff-000000000005"},
        {"blanks and junk", " AA:bb zz CC.DD/EE-ff ", 5, "00000000-aabb-ccdd-eeff-000000000005"},
        {"short mac", "12:34", 5, "00000000-1234-0000-0000-000000000005"},
        {"long mac", "11:22:33:44:55:66:77:88", 0x1a, "00000000-1122-3344-5566-00000000001a"},
        {"empty mac", "", 0, "00000000-0000-0000-0000-000000000000"},
        {"no hex digits", "xyz:ghij", 1, "00000000-0000-0000-0000-000000000001"},
    };
    for (const auto& c: cases)
    {
        EXPECT_EQ(toStdString(netUtils::makeTrackUuid(c.mac, c.targetId)), c.uuid)
            << "case: " << c.name;
        EXPECT_EQ(toStdString(netUtils::makeTrackUuid(netUtils::MacDigits(c.mac), c.targetId)),
            c.uuid) << "case: " << c.name << ", digits taken before";
    }
    EXPECT_TRUE(netUtils::makeTrackUuid("", 0).isNull());
}

TEST(MakeTrackUuid, FaceForm)
{
    const struct
    {
        const char* name;
        std::string mac;
        int32_t personId;
        int32_t listType;
        int64_t timeKey;
        std::string uuid;
    } cases[] = {
        {"worked example", "AA:BB:CC:DD:EE:FF", 7, 1, 29416666,
            "aabbccdd-eeff-0000-0007-010001c0dcda"},
        // Only the low 8 bits of the list type and the low 40 bits of the time key count.
        {"negative and wide values", "AA:BB:CC:DD:EE:FF", -1, 258, -1,
            "aabbccdd-eeff-ffff-ffff-02ffffffffff"},
        {"time key above 40 bits", "AA:BB:CC:DD:EE:FF", 0, 2, (int64_t{1} << 40) + 0x123,
            "aabbccdd-eeff-0000-0000-020000000123"},
        {"short mac", "12:34", 0x12345678, 0, 0, "12340000-0000-1234-5678-000000000000"},
        {"empty mac", "", 0, 0, 0, "00000000-0000-0000-0000-000000000000"},
    };
    for (const auto& c: cases)
    {
        EXPECT_EQ(toStdString(netUtils::makeTrackUuid(c.mac, c.personId, c.listType, c.timeKey)),
            c.uuid) << "case: " << c.name;
        EXPECT_EQ(toStdString(netUtils::makeTrackUuid(
            netUtils::MacDigits(c.mac), c.personId, c.listType, c.timeKey)), c.uuid)
            << "case: " << c.name << ", digits taken before";
    }
}

TEST(MakeTrackUuid, BytesFollowTheTextFromTheLeft)
{
    const Uuid uuid = netUtils::makeTrackUuid("AA:BB:CC:DD:EE:FF", 5);
    EXPECT_EQ(uuid[0], 0x00);
    EXPECT_EQ(uuid[4], 0xAA);
    EXPECT_EQ(uuid[9], 0xFF);
    EXPECT_EQ(uuid[15], 0x05);
}

// faceListTypeCode -------------------------------------------------------------------------

TEST(FaceListTypeCode, WholeCaseSensitiveWords)
{
    const struct
    {
        std::string text;
        int32_t code;
    } cases[] = {
        {"Allow list", 1},
        {"whiteList", 1},
        {"Block list", 2},
        {"blackList", 2},
        {"allow list", 0},
        {"WhiteList", 0},
        {"blackList ", 0},
        {" Block list", 0},
        {"", 0},
        {"grayList", 0},
    };
    for (const auto& c: cases)
        EXPECT_EQ(netUtils::faceListTypeCode(c.text), c.code) << "case: \"" << c.text << "\"";
}

// toEpochSec -------------------------------------------------------------------------------

/** The current microsecond threshold of toEpochSec: now in nanoseconds / 10^13. */
int64_t currentThreshold()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count()
        / 10'000'000'000'000;
}

TEST(ToEpochSec, NonPositiveTimesGiveZero)
{
    EXPECT_EQ(netUtils::toEpochSec(0), 0);
    EXPECT_EQ(netUtils::toEpochSec(-1), 0);
    EXPECT_EQ(netUtils::toEpochSec(INT64_MIN), 0);
}

TEST(ToEpochSec, MicrosecondsAreDividedSecondsKept)
{
    // The threshold grows by one every 10^4 s, so these margins cannot be crossed in a run.
    const int64_t threshold = currentThreshold();
    ASSERT_GT(threshold, 170000);

    EXPECT_EQ(netUtils::toEpochSec(1765000000123456), 1765000000);
    EXPECT_EQ(netUtils::toEpochSec(INT64_MAX), INT64_MAX / 1000000);
    // A time in seconds is also above the threshold today and is divided all the same.
    EXPECT_EQ(netUtils::toEpochSec(1765000000), 1765);
    EXPECT_EQ(netUtils::toEpochSec(threshold * 2), threshold * 2 / 1000000);
    EXPECT_EQ(netUtils::toEpochSec(threshold / 2), threshold / 2);
    EXPECT_EQ(netUtils::toEpochSec(100000), 100000);
    EXPECT_EQ(netUtils::toEpochSec(1), 1);
}

TEST(ToEpochSec, ThresholdItselfCountsAsMicroseconds)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const int64_t before = currentThreshold();
        const int64_t atThreshold = netUtils::toEpochSec(before);
        const int64_t justBelow = netUtils::toEpochSec(before - 1);
        if (currentThreshold() != before)
            continue; // The threshold moved during the calls; try again.
        EXPECT_EQ(atThreshold, before / 1000000);
        EXPECT_EQ(justBelow, before - 1);
        return;
    }
    FAIL() << "the threshold kept moving";
}

// genBox -----------------------------------------------------------------------------------

TEST(GenBox, GridCornersToFrameFractions)
{
    const struct
    {
        const char* name;
        Point first;
        Point second;
        nx::sdk::analytics::Rect box;
    } cases[] = {
        {"ordered corners", {1000, 2000}, {3000, 6000}, {0.1f, 0.2f, 0.2f, 0.4f}},
        {"swapped corners", {3000, 6000}, {1000, 2000}, {0.3f, 0.6f, -0.2f, -0.4f}},
        {"whole frame", {0, 0}, {10000, 10000}, {0.0f, 0.0f, 1.0f, 1.0f}},
        {"empty box", {5000, 5000}, {5000, 5000}, {0.5f, 0.5f, 0.0f, 0.0f}},
        {"outside the grid", {-10000, 0}, {20000, 10000}, {-1.0f, 0.0f, 3.0f, 1.0f}},
        // The 32-bit difference wraps around instead of overflowing.
        {"extreme corners", {INT_MIN, INT_MAX}, {INT_MAX, INT_MIN},
            {static_cast<float>(INT_MIN) / 10000.0f, static_cast<float>(INT_MAX) / 10000.0f,
                -0.0001f, 0.0001f}},
    };
    for (const auto& c: cases)
    {
        const auto box = netUtils::genBox(c.first, c.second);
        EXPECT_FLOAT_EQ(box.x, c.box.x) << "case: " << c.name;
        EXPECT_FLOAT_EQ(box.y, c.box.y) << "case: " << c.name;
        EXPECT_FLOAT_EQ(box.width, c.box.width) << "case: " << c.name;
        EXPECT_FLOAT_EQ(box.height, c.box.height) << "case: " << c.name;
    }
}

// convert2NormalizedPoints -----------------------------------------------------------------

TEST(Convert2NormalizedPoints, PairsInInputOrder)
{
    const auto pairs =
        netUtils::convert2NormalizedPoints({{10000, 0}, {20000, -5000}, {1, 3}, {2500, 7500}});
    EXPECT_EQ(Json(pairs).dump(),
        "[[1, 0], [2, -0.5], [0.0001, 0.00029999999999999997], [0.25, 0.75]]");
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_TRUE(pairs[0].is_array());
    EXPECT_EQ(pairs[0].array_items().size(), 2u);
}

TEST(Convert2NormalizedPoints, EmptyListGivesEmptyList)
{
    EXPECT_TRUE(netUtils::convert2NormalizedPoints({}).empty());
}

// updateVisibility -------------------------------------------------------------------------

TEST(UpdateVisibility, ReplacesOnlyAnExistingTopLevelFlag)
{
    const struct
    {
        const char* name;
        std::string input;
        bool visible;
        std::string output;
    } cases[] = {
        {"false to true", R"({"showOnCamera":false,"figure":{"points":[[0.25,0.5]]}})", true,
            R"({"figure": {"points": [[0.25, 0.5]]}, "showOnCamera": true})"},
        {"true to false", R"({"showOnCamera": true})", false, R"({"showOnCamera": false})"},
        {"unchanged value is rewritten", R"( {"showOnCamera":true , "a":1} )", true,
            R"({"a": 1, "showOnCamera": true})"},
        {"non-boolean flag", R"({"showOnCamera":"yes"})", false, R"({"showOnCamera": false})"},
        {"no flag is added", R"({"b":1,"a":[true,null]})", true, R"({"a": [true, null], "b": 1})"},
        {"empty object", "{}", true, "{}"},
        {"nested flag untouched", R"({"figure":{"showOnCamera":false}})", true,
            R"({"figure": {"showOnCamera": false}})"},
        {"name is case-sensitive", R"({"ShowOnCamera":false})", true,
            R"({"ShowOnCamera": false})"},
    };
    for (const auto& c: cases)
    {
        std::string text = c.input;
        netUtils::updateVisibility(text, c.visible);
        EXPECT_EQ(text, c.output) << "case: " << c.name;
    }
}

TEST(UpdateVisibility, LeavesAnythingButAJsonObjectByteForByte)
{
    const struct
    {
        const char* name;
        std::string input;
    } cases[] = {
        {"not json", "showOnCamera=false"},
        {"empty", ""},
        {"blanks", " \n "},
        {"array", "[ {\"showOnCamera\" : false} ]"},
        {"string", "\"showOnCamera\""},
        {"number", " 42 "},
        {"null", "null"},
        {"truncated object", "{\"showOnCamera\": false"},
        {"trailing text", "{\"showOnCamera\": false} x"},
        {"comment", "{\"showOnCamera\": false /* hidden */}"},
        {"trailing comma", "{\"showOnCamera\": false,}"},
        {"embedded nul", std::string("{\"a\": 1}\0", 9)},
    };
    for (const auto& c: cases)
    {
        for (const bool visible: {false, true})
        {
            std::string text = c.input;
            netUtils::updateVisibility(text, visible);
            EXPECT_EQ(text, c.input) << "case: " << c.name;
        }
    }
}

// Offered helpers --------------------------------------------------------------------------

TEST(Base64, EncodesRfc4648Vectors)
{
    const struct
    {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\xfe", 3), "AP/+"},
    };
    for (const auto& c: cases)
        EXPECT_EQ(netUtils::base64Encode(c.bytes), c.text) << "case: \"" << c.bytes << "\"";
}

TEST(Base64, DecodeRestoresEveryByteValueAndLength)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (size_t length = 0; length <= all.size(); length += 37)
    {
        const std::string bytes = all.substr(all.size() - length);
        const std::string text = netUtils::base64Encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u) << "length " << length;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "length " << length;
        EXPECT_EQ(netUtils::base64Decode(text), bytes) << "length " << length;
    }
    EXPECT_EQ(netUtils::base64Decode(netUtils::base64Encode(all)), all);
}

TEST(FormatTimestampUs, LocalTimeWithSixDigitFraction)
{
    const struct
    {
        const char* zone;
        int64_t microseconds;
        std::string text;
    } cases[] = {
        {"UTC", 0, "(invalid)"},
        {"UTC", -1, "(invalid)"},
        {"UTC", 1, "1970-01-01 00:00:00.000001"},
        {"UTC", 1765000000123456, "2025-12-06 05:46:40.123456"},
        {"UTC", 1765000000000000, "2025-12-06 05:46:40.000000"},
        {"UTC", 1765000000999999, "2025-12-06 05:46:40.999999"},
        // Local time: five hours behind UTC.
        {"EST5", 1765000000123456, "2025-12-06 00:46:40.123456"},
    };
    for (const auto& c: cases)
    {
        const test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(netUtils::formatTimestampUs(c.microseconds), c.text)
            << "case: " << c.zone << " " << c.microseconds;
    }
    const test::ScopedTimeZone zone("UTC");
    EXPECT_FALSE(netUtils::formatTimestampUs(INT64_MAX).empty());
}

TEST(ToHexString, TwoLowerCaseDigitsPerByte)
{
    EXPECT_EQ(netUtils::toHexString(""), "");
    EXPECT_EQ(netUtils::toHexString(std::string("\x00\x0f\xA0\xff" "Az", 6)), "000fa0ff417a");
}

TEST(ParseContentLength, FirstLineWithTheMarkerDecides)
{
    const struct
    {
        const char* name;
        std::string header;
        uint64_t length;
    } cases[] = {
        {"typical", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\nServer: x\r\n", 1234},
        {"no marker", "HTTP/1.1 200 OK\r\nServer: x\r\n", 0},
        {"empty", "", 0},
        {"blanks and tabs", "Content-Length:\t  42 \t\r\n", 42},
        {"last line without line feed", "A: b\nContent-Length: 7", 7},
        {"letters", "Content-Length: abc\r\n", 0},
        {"empty value", "Content-Length:\r\n", 0},
        {"digits then text", "Content-Length: 12abc\r\n", 12},
        {"unsigned 64-bit max", "Content-Length: 18446744073709551615\r\n", UINT64_MAX},
        {"out of range", "Content-Length: 18446744073709551616\r\n", 0},
        {"later lines ignored", "Content-Length: 5\nContent-Length: 7\n", 5},
        {"unreadable first one wins", "Content-Length: x\nContent-Length: 7\n", 0},
        {"marker inside a line", "X-Content-Length: 9\n", 9},
        {"case-sensitive", "content-length: 9\n", 0},
        {"value ends at line feed", "Content-Length: \n9\n", 0},
    };
    for (const auto& c: cases)
    {
        uint64_t length = 99;
        netUtils::parseContentLength(c.header, length);
        EXPECT_EQ(length, c.length) << "case: " << c.name;
    }
}

TEST(ParseHttpHeader, StatusLineCodeAndLength)
{
    std::istringstream in(
        "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 17\r\n\r\n<config/>");
    std::string statusLine;
    std::string statusCode;
    uint64_t length = 99;
    netUtils::parseHttpHeader(in, statusLine, statusCode, length);
    EXPECT_EQ(statusLine, "HTTP/1.1 200 OK\r");
    EXPECT_EQ(statusCode, "200");
    EXPECT_EQ(length, 17u);

    // Reading stops at the blank line: the body is still in the stream.
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, "<config/>");
}

TEST(ParseHttpHeader, StatusCodeNeedsTwoSeparateBlanks)
{
    const struct
    {
        const char* name;
        std::string input;
        std::string statusCode;
        uint64_t length;
    } cases[] = {
        {"no second blank", "HTTP/1.1 200\r\nContent-Length: 3\r\n\r\n", "kept", 3},
        {"adjacent blanks", "HTTP/1.1  200 OK\r\n\r\n", "kept", 0},
        {"no blank", "garbage\r\n", "kept", 0},
        {"empty stream", "", "kept", 0},
        {"header without end", "HTTP/1.1 404 Not Found\r\nContent-Length: 8\r\n", "404", 8},
        {"no length", "HTTP/1.1 500 Error\r\nServer: x\r\n\r\nContent-Length: 4\r\n", "500", 0},
    };
    for (const auto& c: cases)
    {
        std::istringstream in(c.input);
        std::string statusLine = "stale";
        std::string statusCode = "kept";
        uint64_t length = 99;
        netUtils::parseHttpHeader(in, statusLine, statusCode, length);
        EXPECT_EQ(statusCode, c.statusCode) << "case: " << c.name;
        EXPECT_EQ(length, c.length) << "case: " << c.name;
    }
}

// The platform's UuidHelper, as the track identifiers rely on it --------------------------

TEST(UuidHelper, ReadsDigitPairsFromTheLeft)
{
    const Uuid uuid = fromStdString("00112233-4455-6677-8899-aabbccddeeff");
    for (int i = 0; i < Uuid::kSize; ++i)
        EXPECT_EQ(uuid[i], i * 0x11) << "byte " << i;
    EXPECT_EQ(toStdString(uuid), "00112233-4455-6677-8899-aabbccddeeff");
}

TEST(UuidHelper, AcceptedAndRejectedTexts)
{
    const std::string canonical = "0123abcd-4567-89ef-0123-456789abcdef";
    const struct
    {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"canonical", canonical, true},
        {"upper case", "0123ABCD-4567-89EF-0123-456789ABCDEF", true},
        {"braces", "{" + canonical + "}", true},
        {"no hyphens", "0123abcd456789ef0123456789abcdef", true},
        {"31 digits", "0123abcd-4567-89ef-0123-456789abcde", false},
        {"33 digits", canonical + "0", false},
        {"non-hex digit", "0123abcd-4567-89ef-0123-456789abcdeg", false},
        {"blank inside", "0123abcd-4567-89ef-0123 456789abcdef", false},
        {"empty", "", false},
    };
    for (const auto& c: cases)
    {
        const Uuid uuid = fromStdString(c.text);
        if (c.accepted)
            EXPECT_EQ(toStdString(uuid), canonical) << "case: " << c.name;
        else
            EXPECT_TRUE(uuid.isNull()) << "case: " << c.name;
    }
}

TEST(UuidHelper, NullAndComparison)
{
    EXPECT_TRUE(Uuid().isNull());
    EXPECT_EQ(toStdString(Uuid()), "00000000-0000-0000-0000-000000000000");
    const Uuid a = fromStdString("00000000-0000-0000-0000-000000000001");
    const Uuid b = fromStdString("00000000-0000-0000-0000-000000000002");
    EXPECT_FALSE(a.isNull());
    EXPECT_NE(a, b);
    EXPECT_LT(a, b);
    EXPECT_EQ(a, fromStdString(toStdString(a)));
}

} // namespace
