#pragma once

// The camera protocol's free functions: parsers of the camera's answers and pushed
// documents, and conversions between the camera's forms and the VMS's.

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include <nx/kit/json.h>
#include <nx/sdk/analytics/rect.h>
#include <nx/sdk/uuid.h>

#include "Network/camera_records.h"
#include "camera_constants.h"

namespace netUtils {

namespace xml { class Document; }

/** RFC 4648 base64 alphabet; the index of a character is its 6-bit value. */
extern const std::string base64_chars;

/**
 * A text to search for, with a byte of it that is rare where it is searched (an upper-case
 * letter in camera XML): the search looks for that byte first. Only the speed depends on it.
 */
struct SearchKey
{
    constexpr SearchKey(std::string_view text, char rareByte):
        text(text), anchor(text.find(rareByte))
    {
    }

    std::string_view text;
    size_t anchor;
};

/**
 * Where the key's text first stands in `text` from `from` on; npos when nowhere. Where the rare
 * byte turns out common (in an image payload), the search goes on as a plain one.
 */
size_t findKey(std::string_view text, const SearchKey& key, size_t from = 0);

// Configuration answers.

/** Drops a UTF-8 byte order mark, leading blanks and anything before the first "<". */
std::string preprocessXmlData(const std::string& input);
/** Where the text that preprocessXmlData returns starts in `input`. */
size_t preprocessedOffset(std::string_view input);

bool parsePortConfig(const std::string& xml, int& port);
bool parseTripwireConfig(const std::string& xml, TripwireConfig& config);
bool parsePerimeterConfig(const std::string& xml, PerimeterConfig& config);
bool parseSmartVfdConfig(const std::string& xml, SmartVfdConfig& config);
bool parseDeviceInfo(const std::string& xml, int& channelCount);

// Pushed documents. `channel` is the camera channel, counted from 1.

/** The document with the payload of every image element replaced by "[BASE64_DATA]". */
std::string filterBase64Nodes(const std::string& xml);

/**
 * filterBase64Nodes without copies: the result is written over `text` itself where it fits
 * there (`text` is then changed), else into `spare`; the view returned points into one of them.
 */
std::string_view filterBase64NodesInPlace(char* text, size_t size, std::string& spare);

/** The subscription's server address; empty when the document names none. */
std::string parseSubscriptionAddress(std::string_view xml);

bool parsePEAConfigChange(int channel, const std::string& xml, TripwireConfig& tripwire,
    PerimeterConfig& perimeter);
bool parseVfdConfigChange(int channel, const std::string& xml, SmartVfdConfig& config);
bool parsePEATrajectoryData(int channel, const std::string& xml, PEAResult& result);
bool parseVfdDetectEvent(int channel, const std::string& xml, VfdDetectEvent& event);
bool parseVfdMatchEvent(int channel, const std::string& xml, VfdMatchEvent& event);
bool parseAlarmStatus(int channel, const std::string& xml, AlarmStatus& status);

// The same parsers on a document that several of them read: it is parsed once, and each
// parser that finds it broken writes the failure lines again, as it would on the text.

bool parsePEAConfigChange(int channel, xml::Document& document, TripwireConfig& tripwire,
    PerimeterConfig& perimeter);
bool parseVfdConfigChange(int channel, xml::Document& document, SmartVfdConfig& config);
/** `keepText`: fill `xml`, which only a diagnostic line reads. */
bool parsePEATrajectoryData(
    int channel, xml::Document& document, PEAResult& result, bool keepText);
bool parseVfdDetectEvent(int channel, xml::Document& document, VfdDetectEvent& event);
bool parseVfdMatchEvent(int channel, xml::Document& document, VfdMatchEvent& event);
bool parseAlarmStatus(int channel, xml::Document& document, AlarmStatus& status);

std::string base64Decode(const std::string& text);

// Conversions.

/** Camera host and port of a device URL; the port is kept when the URL names none. */
void parseUrl(const std::string& url, std::string& host, int& port);

/**
 * The URL for log lines. When the text after "scheme://" holds an "@", everything between the
 * first ":" of that text and the last "@" is written as "***" (more than parseUrl takes for the
 * password where the URL is odd: a log line may hide too much, never a secret).
 */
std::string maskUrlPassword(const std::string& url);

/** A box in frame fractions from two corners in the camera's 0..10000 grid. */
nx::sdk::analytics::Rect genBox(const Point& first, const Point& second);

/** Each point as a JSON pair [x / 10000, y / 10000]. */
nx::kit::detail::json11::Json::array convert2NormalizedPoints(std::vector<Point> points);

/**
 * A MAC text's first 12 hexadecimal digits, in lower case, filled up with "0": taken once, for
 * the track ids of every target of a document (the text may be long and hold fewer).
 */
class MacDigits
{
public:
    explicit MacDigits(const std::string& mac);

    const std::string& text() const { return m_digits; }

    /** Tests only: how many times this process has taken a MAC text's digits. */
    static uint64_t takenForTests();

private:
    std::string m_digits;
};

/** Track id of a tracked target: stable per camera (MAC) and target id. */
nx::sdk::Uuid makeTrackUuid(const std::string& mac, int32_t targetId);
nx::sdk::Uuid makeTrackUuid(const MacDigits& mac, int32_t targetId);

/** Track id of a face match: per camera, person, list type and time key. */
nx::sdk::Uuid makeTrackUuid(
    const std::string& mac, int32_t personId, int32_t listTypeCode, int64_t timeKey);
nx::sdk::Uuid makeTrackUuid(
    const MacDigits& mac, int32_t personId, int32_t listTypeCode, int64_t timeKey);

/** 1 for an allow list, 2 for a block list, 0 otherwise. */
int32_t faceListTypeCode(const std::string& listType);

/** A camera time in seconds: microsecond times are divided, second times kept. */
int64_t toEpochSec(int64_t cameraTime);

/** Sets "showOnCamera" of a zone value's JSON object; other texts stay unchanged. */
void updateVisibility(std::string& zoneValue, bool visible);

std::string base64Encode(const std::string& bytes);
std::string formatTimestampUs(int64_t microseconds);
std::string toHexString(const std::string& bytes);
void parseContentLength(const std::string& header, uint64_t& length);
void parseHttpHeader(
    std::istream& in, std::string& statusLine, std::string& statusCode, uint64_t& length);

} // namespace netUtils
