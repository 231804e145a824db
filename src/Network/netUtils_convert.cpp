// Conversions between the camera's forms and the VMS's. No state, no locks, no log lines;
// nothing here throws except on memory exhaustion.

#include "Network/netUtils.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace netUtils {

namespace {

using nx::kit::detail::json11::Json;

// The grid in two precisions: the float one for Rect, the double one for JSON numbers.
constexpr float kGridSizeF = 10000.0f;
constexpr double kGridSize = 10000.0;

// Twelve hexadecimal digits hold the 48 bits of a MAC address.
constexpr size_t kMacDigitCount = 12;
// Keeps the low 40 bits of a time key, which exactly fill the 10 hexadecimal digits left in the
// last UUID group after the two list-type digits.
constexpr int64_t kFortyBitMask = (int64_t{1} << 40) - 1;

/** Counts MacDigits taken, so that tests see a document's MAC text read once. */
std::atomic<uint64_t> g_macDigitsTaken{0};

// Camera times at or above now-in-ns / this divisor are microseconds, smaller ones seconds.
constexpr int64_t kMicrosecondThresholdDivisor = 10'000'000'000'000;
constexpr int64_t kMicrosecondsPerSecond = 1'000'000;

const std::string kShowOnCamera = "showOnCamera";

// The same six characters that isspace accepts in the C locale.
const char kWhiteSpace[] = " \t\n\v\f\r";

struct Span
{
    size_t begin = 0;
    size_t end = 0; //< One past the last character.
};

/** The URL's authority: after the first "://", up to the first "/", "?" or "#". */
Span findAuthority(const std::string& url)
{
    Span authority;
    const auto schemeEnd = url.find("://");
    authority.begin = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const auto stop = url.find_first_of("/?#", authority.begin);
    authority.end = stop == std::string::npos ? url.size() : stop;
    return authority;
}

/**
 * Where the text after "scheme://" starts; 0 when the URL does not begin with a scheme name
 * (a letter, then letters, digits, "+", "-" or "."), so that a "://" inside a password of a
 * URL without scheme is not taken for the scheme's end.
 */
size_t textAfterScheme(const std::string& url)
{
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto separator = url.find("://");
    if (separator == std::string::npos || separator == 0 || !isLetter(url[0]))
        return 0;
    for (size_t i = 1; i < separator; ++i)
    {
        const char c = url[i];
        if (!isLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return separator + 3;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

/** Reads a base-10 int as std::stoi does; false when no digit or out of the int range. */
bool readInt(const std::string& text, int& value)
{
    const char* const start = text.c_str();
    char* end = nullptr;
    // errno is cleared so that an ERANGE left by an earlier call is not taken for this one; strtol
    // skips leading blanks and ignores trailing text, so "80abc" reads 80.
    errno = 0;
    const long parsed = std::strtol(start, &end, 10);
    // The int range check matters where long has 64 bits, because strtol reports no ERANGE for
    // values that only exceed int.
    if (end == start || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

/** Reads a base-10 unsigned number as std::stoul does; false when it cannot. */
bool readUnsigned(const std::string& text, uint64_t& value)
{
    const char* const start = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(start, &end, 10);
    if (end == start || errno == ERANGE)
        return false;
    value = parsed;
    return true;
}

/** Applies the port text that follows a host's ":"; an unreadable text keeps the port. */
void applyPortText(const std::string& portText, int& port)
{
    const auto first = portText.find_first_not_of(kWhiteSpace);
    // An empty or blank port text leaves the port unchanged.
    if (first == std::string::npos)
        return;
    readInt(portText.substr(first), port);
}

/** "[literal]" with an optional ":port" right after; false when there is no closing "]". */
bool parseBracketedHost(const std::string& hostPort, std::string& host, int& port)
{
    const auto open = hostPort.find_first_not_of(kWhiteSpace);
    if (open == std::string::npos || hostPort[open] != '[')
        return false;
    const auto close = hostPort.find(']', open);
    if (close == std::string::npos)
        return false;
    // The host keeps its brackets: "[literal]:554" gives host "[literal]" and port 554; any
    // character other than ":" after "]" leaves the port as it was.
    host = hostPort.substr(open, close - open + 1);
    if (close + 1 < hostPort.size() && hostPort[close + 1] == ':')
        applyPortText(hostPort.substr(close + 2), port);
    return true;
}

void parsePlainHost(const std::string& hostPort, std::string& host, int& port)
{
    // Splits at the first ":": "cam:8080" gives host "cam" and port 8080, while "cam:" keeps the
    // port.
    const auto colon = hostPort.find(':');
    host = trimmed(hostPort.substr(0, colon));
    if (colon != std::string::npos)
        applyPortText(hostPort.substr(colon + 1), port);
}

/** The low `digitCount` hexadecimal digits of a value, lower case, zero-filled. */
std::string hexDigits(uint64_t value, int digitCount)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text(static_cast<size_t>(digitCount), '0');
    // Fills from the right, one nibble per digit: 0x1A with four digits gives "001a"; nibbles
    // beyond digitCount are dropped.
    for (int i = digitCount - 1; i >= 0; --i)
    {
        text[static_cast<size_t>(i)] = kDigits[value & 0x0F];
        value >>= 4;
    }
    return text;
}

std::string hexOfInt32(int32_t value)
{
    // The cast goes through uint32_t, so a negative id gives its two's complement: -1 gives
    // "ffffffff".
    return hexDigits(static_cast<uint32_t>(value), 8);
}

/** Difference of two grid coordinates with 32-bit wrap-around instead of overflow. */
int32_t gridDifference(int32_t to, int32_t from)
{
    // Unsigned subtraction wraps by definition: 4000 and 1000 give 3000, and a second corner left
    // of the first gives a negative width.
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

int64_t nowNanoseconds()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

void parseUrl(const std::string& url, std::string& host, int& port)
{
    // Only host is cleared; port changes only where a readable port text follows the host.
    host.clear();
    const Span authority = findAuthority(url);
    std::string hostPort = url.substr(authority.begin, authority.end - authority.begin);

    // The last "@" ends the user information, so "u:p@ss@cam:80" leaves "cam:80".
    const auto userInfoEnd = hostPort.rfind('@');
    if (userInfoEnd != std::string::npos)
        hostPort.erase(0, userInfoEnd + 1);

    if (!parseBracketedHost(hostPort, host, port))
        parsePlainHost(hostPort, host, port);
}

std::string maskUrlPassword(const std::string& url)
{
    static const std::string kMask = "***";

    // Wider than the user information that parseUrl reads: a password may hold any character,
    // "/", "?", "#" and "@" included, so everything from the first ":" to the last "@" goes.
    const size_t begin = textAfterScheme(url);
    const auto lastAt = url.rfind('@');
    if (lastAt == std::string::npos || lastAt < begin)
        return url;
    const auto colon = url.find(':', begin);
    if (colon == std::string::npos || colon > lastAt)
        return url;

    std::string masked = url;
    masked.replace(colon + 1, lastAt - colon - 1, kMask);
    return masked;
}

nx::sdk::analytics::Rect genBox(const Point& first, const Point& second)
{
    // The position comes from the first corner and the size from the difference: (1000, 2000) and
    // (4000, 6000) give x 0.1, y 0.2, width 0.3 and height 0.4.
    return nx::sdk::analytics::Rect(
        static_cast<float>(first.x) / kGridSizeF,
        static_cast<float>(first.y) / kGridSizeF,
        static_cast<float>(gridDifference(second.x, first.x)) / kGridSizeF,
        static_cast<float>(gridDifference(second.y, first.y)) / kGridSizeF);
}

Json::array convert2NormalizedPoints(std::vector<Point> points)
{
    Json::array pairs;
    pairs.reserve(points.size());
    for (const Point& point: points)
        pairs.push_back(Json::array{Json(point.x / kGridSize), Json(point.y / kGridSize)});
    return pairs;
}

MacDigits::MacDigits(const std::string& mac)
{
    // Relaxed order suffices because the counter is only read as a total and guards no other data.
    g_macDigitsTaken.fetch_add(1, std::memory_order_relaxed);
    m_digits.reserve(kMacDigitCount);
    for (const char c: mac)
    {
        // Separators and other non-hexadecimal characters are skipped and upper case is lowered:
        // "AA:BB:CC:DD:EE:FF" gives "aabbccddeeff", while "12:34" gives "1234", which is filled up
        // to "123400000000".
        if (m_digits.size() == kMacDigitCount)
            break;
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
            m_digits += c;
        else if (c >= 'A' && c <= 'F')
            m_digits += static_cast<char>(c - 'A' + 'a');
    }
    m_digits.resize(kMacDigitCount, '0');
}

uint64_t MacDigits::takenForTests()
{
    return g_macDigitsTaken.load(std::memory_order_relaxed);
}

nx::sdk::Uuid makeTrackUuid(const std::string& mac, int32_t targetId)
{
    return makeTrackUuid(MacDigits(mac), targetId);
}

nx::sdk::Uuid makeTrackUuid(const MacDigits& mac, int32_t targetId)
{
    const std::string& digits = mac.text();
    // Builds the 8-4-4-4-12 form: a zero first group, the twelve MAC digits in three groups, and
    // the target id in the last eight digits, so target 255 ends in "0000000000ff".
    const std::string text = "00000000-" + digits.substr(0, 4) + "-" + digits.substr(4, 4)
        + "-" + digits.substr(8, 4) + "-0000" + hexOfInt32(targetId);
    return nx::sdk::UuidHelper::fromStdString(text);
}

nx::sdk::Uuid makeTrackUuid(
    const std::string& mac, int32_t personId, int32_t listTypeCode, int64_t timeKey)
{
    return makeTrackUuid(MacDigits(mac), personId, listTypeCode, timeKey);
}

nx::sdk::Uuid makeTrackUuid(
    const MacDigits& mac, int32_t personId, int32_t listTypeCode, int64_t timeKey)
{
    const std::string& digits = mac.text();
    const std::string person = hexOfInt32(personId);
    // Example: digits "aabbccddeeff", person 1, list code 2 and time key 16 give
    // "aabbccdd-eeff-0000-0001-020000000010"; only the list code's low byte and the time key's low
    // 40 bits are kept, so keys that differ only above bit 40 give the same id.
    const std::string text = digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-"
        + person.substr(0, 4) + "-" + person.substr(4, 4) + "-"
        + hexDigits(static_cast<uint32_t>(listTypeCode) & 0xFF, 2)
        + hexDigits(static_cast<uint64_t>(timeKey & kFortyBitMask), 10);
    return nx::sdk::UuidHelper::fromStdString(text);
}

int32_t faceListTypeCode(const std::string& listType)
{
    // The comparison is exact and case-sensitive, for both spellings of each list.
    if (listType == "Allow list" || listType == "whiteList")
        return 1;
    if (listType == "Block list" || listType == "blackList")
        return 2;
    return 0;
}

int64_t toEpochSec(int64_t cameraTime)
{
    // Zero and negative times give 0.
    if (cameraTime <= 0)
        return 0;
    const int64_t threshold = nowNanoseconds() / kMicrosecondThresholdDivisor;
    if (cameraTime >= threshold)
        return cameraTime / kMicrosecondsPerSecond;
    return cameraTime;
}

void updateVisibility(std::string& zoneValue, bool visible)
{
    std::string error;
    const Json parsed = Json::parse(zoneValue, error, nx::kit::detail::json11::JsonParse::STANDARD);
    // Text that is not valid JSON, or JSON that is not an object, is left untouched.
    if (!error.empty() || !parsed.is_object())
        return;

    Json::object members = parsed.object_items();
    const auto flag = members.find(kShowOnCamera);
    // Only an existing member is changed; an object without showOnCamera still lacks it
    // afterwards.
    if (flag != members.end())
        flag->second = Json(visible);
    // The value is written anew: json11 objects are std::map, so members come out sorted by key
    // and without the original whitespace.
    zoneValue = Json(std::move(members)).dump();
}

std::string base64Encode(const std::string& bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3)
    {
        // Each byte goes through unsigned char, so values above 0x7F are not sign-extended into
        // the upper bits.
        const uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16
            | static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8
            | static_cast<unsigned char>(bytes[i + 2]);
        text += base64_chars[(group >> 18) & 0x3F];
        text += base64_chars[(group >> 12) & 0x3F];
        text += base64_chars[(group >> 6) & 0x3F];
        text += base64_chars[group & 0x3F];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 0)
        return text;

    // A tail of one byte gives two characters and "=="; two bytes give three characters and "=".
    // So "M" becomes "TQ==" and "Ma" becomes "TWE=".
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2)
        group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    text += base64_chars[(group >> 18) & 0x3F];
    text += base64_chars[(group >> 12) & 0x3F];
    text += rest == 2 ? base64_chars[(group >> 6) & 0x3F] : '=';
    text += '=';
    return text;
}

std::string formatTimestampUs(int64_t microseconds)
{
    static const std::string kInvalid = "(invalid)";
    if (microseconds <= 0)
        return kInvalid;

    const auto seconds = static_cast<std::time_t>(microseconds / kMicrosecondsPerSecond);
    std::tm local{};
    if (!localtime_r(&seconds, &local))
        return kInvalid;
    char dateTime[64];
    if (std::strftime(dateTime, sizeof(dateTime), "%Y-%m-%d %H:%M:%S", &local) == 0)
        return kInvalid;
    char text[96];
    // The fraction is the microsecond remainder, which is positive because zero and below were
    // rejected: 1500000 ends in ".500000".
    std::snprintf(text, sizeof(text), "%s.%06d", dateTime,
        static_cast<int>(microseconds % kMicrosecondsPerSecond));
    return text;
}

std::string toHexString(const std::string& bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    // Each byte goes through unsigned char, so 0xFF gives "ff".
    for (const char byte: bytes)
        text += hexDigits(static_cast<unsigned char>(byte), 2);
    return text;
}

void parseContentLength(const std::string& header, uint64_t& length)
{
    static const std::string kMarker = "Content-Length:";

    length = 0;
    // The marker holds no line feed, so its first occurrence lies in the first line holding it.
    const auto marker = header.find(kMarker);
    // The marker is matched case-sensitively, so a "content-length:" header gives 0.
    if (marker == std::string::npos)
        return;
    const auto valueBegin = marker + kMarker.size();
    const auto lineEnd = header.find('\n', valueBegin);
    std::string value = header.substr(
        valueBegin, lineEnd == std::string::npos ? std::string::npos : lineEnd - valueBegin);
    // Blanks around the value are dropped, and so is the "\r" of a CRLF line at its end; an
    // all-blank value becomes empty and fails to read.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
    if (!readUnsigned(value, length))
        length = 0;
}

void parseHttpHeader(
    std::istream& in, std::string& statusLine, std::string& statusCode, uint64_t& length)
{
    length = 0;
    // getline drops only the "\n", so statusLine keeps the "\r" of a CRLF line.
    std::getline(in, statusLine);

    const auto firstBlank = statusLine.find(' ');
    if (firstBlank != std::string::npos)
    {
        const auto secondBlank = statusLine.find(' ', firstBlank + 1);
        // The code is the text between the first two blanks: "HTTP/1.1 200 OK" gives "200"; with
        // no second blank, statusCode keeps its earlier value.
        if (secondBlank != std::string::npos && secondBlank > firstBlank + 1)
            statusCode = statusLine.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    }

    std::string header;
    std::string line;
    // The header ends at the "\r" line that a blank CRLF line leaves, or at the end of the stream.
    while (std::getline(in, line) && line != "\r")
    {
        // Lines are joined with "\n" so that parseContentLength can find the end of the
        // Content-Length line.
        header += line;
        header += '\n';
    }
    parseContentLength(header, length);
}

} // namespace netUtils
