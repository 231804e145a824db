// Parsers of the documents that the camera pushes on the long connection.

#include "Network/netUtils.h"

#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "Network/xml_reading.h"

namespace netUtils {

namespace {

using xml::Element;
using xml::child;
using xml::textOf;

/** The start and end tag of an image element; the filter passes over them in this order. */
struct ImageTag
{
    std::string_view start;
    std::string_view end;
};
constexpr ImageTag kImageTags[] = {
    {"<sourceBase64Data", "</sourceBase64Data>"},
    {"<targetBase64Data", "</targetBase64Data>"},
    {"<Base64Data", "</Base64Data>"},
};
/** Every image tag holds it: a document without it has nothing to filter. */
constexpr SearchKey kImageTagSuffix{"Base64Data", 'D'};
constexpr std::string_view kBase64Marker = "[BASE64_DATA]";

constexpr std::string_view kServerAddressStart = "<serverAddress";
constexpr std::string_view kServerAddressEnd = "</serverAddress>";
constexpr std::string_view kCdataOpener = "><![CDATA[";
constexpr std::string_view kCdataCloser = "]]>";

constexpr int kMaxRuleSlots = 4;

constexpr int8_t kNotBase64 = -1;
constexpr uint32_t kPendingBitsMask = 0xFFFF; //< More than the at most 14 bits pending.

const char* const kSmartTypePea = "PEA";
const char* const kSmartTypeVfd = "VFD";
const char* const kSmartTypeVfdMatch = "VFD_MATCH";

/** A payload of the text, [from, to), that the filter replaces by one marker. */
struct Payload
{
    size_t from;
    size_t to;
};

/**
 * The passes of the filter read the text that the earlier passes left, in which every payload
 * they replaced is a marker. A marker holds neither "<" nor ">", and a payload starts after a
 * ">" and ends before a "<", while every needle of the filter holds "<" only first and ">" only
 * last: so no match stands across the edge of a payload, and searching the original text
 * between the replaced payloads finds what searching the passed text finds. The payloads are
 * never read again.
 */
class PayloadSkippingSearch
{
public:
    PayloadSkippingSearch(std::string_view text, const std::vector<Payload>& replaced):
        m_text(text), m_replaced(replaced)
    {
    }

    /** Where `needle` first stands from `from` on outside the replaced payloads; calls go forward. */
    size_t find(std::string_view needle, size_t from)
    {
        for (;;)
        {
            while (m_next < m_replaced.size() && m_replaced[m_next].to <= from)
                ++m_next;
            if (m_next < m_replaced.size() && m_replaced[m_next].from <= from)
            {
                from = m_replaced[m_next++].to;
                continue;
            }
            const size_t end = m_next < m_replaced.size() ? m_replaced[m_next].from : m_text.size();
            const size_t found = m_text.substr(0, end).find(needle, from);
            if (found != std::string_view::npos || m_next == m_replaced.size())
                return found;
            from = m_replaced[m_next++].to;
        }
    }

private:
    const std::string_view m_text;
    const std::vector<Payload>& m_replaced;
    size_t m_next = 0; //< The first replaced payload that does not end before the last search.
};

/**
 * One pass of the filter for one tag; the payloads it replaces join `replaced` (sorted, none
 * inside another), where a payload of this pass takes the place of those it encloses.
 * Every search starts where the previous one ended, so a pass costs time linear in the text.
 */
void findPayloads(std::string_view text, const ImageTag& tag, std::vector<Payload>& replaced)
{
    std::vector<Payload> found;
    PayloadSkippingSearch search(text, replaced);
    size_t searchFrom = 0;
    for (;;)
    {
        // The end tag itself never matches the start tag, so the search may begin on it.
        const size_t start = search.find(tag.start, searchFrom);
        if (start == std::string_view::npos)
            break;
        const size_t openEnd = search.find(">", start);
        if (openEnd == std::string_view::npos)
            break;
        if (text[openEnd - 1] == '/')
        {
            // A self-closing element has no payload; a later end tag belongs to another one.
            searchFrom = openEnd + 1;
            continue;
        }
        const size_t close = search.find(tag.end, openEnd);
        if (close == std::string_view::npos)
            break;
        found.push_back(Payload{openEnd + 1, close});
        searchFrom = close;
    }
    if (found.empty())
        return;

    std::vector<Payload> merged;
    merged.reserve(replaced.size() + found.size());
    size_t earlier = 0;
    for (const Payload& payload: found)
    {
        for (; earlier < replaced.size() && replaced[earlier].from < payload.from; ++earlier)
        {
            if (replaced[earlier].to <= payload.from)
                merged.push_back(replaced[earlier]);
        }
        // Earlier payloads inside this one vanish with the text around them.
        while (earlier < replaced.size() && replaced[earlier].to <= payload.to
            && replaced[earlier].from >= payload.from)
        {
            ++earlier;
        }
        merged.push_back(payload);
    }
    merged.insert(merged.end(), replaced.begin() + static_cast<std::ptrdiff_t>(earlier), replaced.end());
    replaced.swap(merged);
}

/**
 * Writes the text with every payload replaced by the marker over the text itself while the
 * result stays behind the part not yet read; from the first marker that would overtake it, the
 * result is built in `grown`. Returns the result's place.
 */
std::string_view replacePayloads(
    char* text, size_t size, const std::vector<Payload>& payloads, std::string& grown)
{
    bool inPlace = true;
    size_t written = 0;
    size_t copiedUpTo = 0;
    const auto put = [&](const char* from, size_t length)
        {
            if (!inPlace)
                grown.append(from, length);
            else if (text + written != from) //< Nothing has been replaced before it: it stays.
                std::memmove(text + written, from, length);
            written += length;
        };
    for (const Payload& payload: payloads)
    {
        const size_t kept = payload.from - copiedUpTo;
        if (inPlace && written + kept + kBase64Marker.size() > payload.to)
        {
            grown.assign(text, written);
            inPlace = false;
        }
        put(text + copiedUpTo, kept);
        put(kBase64Marker.data(), kBase64Marker.size());
        copiedUpTo = payload.to;
    }
    put(text + copiedUpTo, size - copiedUpTo);
    return inPlace ? std::string_view(text, written) : std::string_view(grown);
}

/**
 * The header fields that target lists and face detections share; nothing when a smartType
 * element with text names another kind (a missing or empty one is not tested).
 */
struct PushHeader
{
    std::string smartType;
    std::string subscribeOption;
    int64_t currentTime = 0;
    std::string mac;
    std::string deviceName;
};

std::optional<PushHeader> readPushHeader(const Element* root, const char* expectedSmartType)
{
    PushHeader header;
    if (const char* smartType = textOf(child(root, "smartType")))
    {
        if (std::strcmp(smartType, expectedSmartType) != 0)
            return std::nullopt;
        header.smartType = smartType;
    }
    xml::readText(child(root, "subscribeOption"), header.subscribeOption);
    xml::readInt64(child(root, "currentTime"), header.currentTime);
    xml::readText(child(root, "mac"), header.mac);
    xml::readText(child(root, "deviceName"), header.deviceName);
    return header;
}

template<typename Record>
void storeHeader(const PushHeader& header, Record& record)
{
    record.smartType = header.smartType;
    record.subscribeOption = header.subscribeOption;
    record.currentTime = header.currentTime;
    record.mac = header.mac;
    record.deviceName = header.deviceName;
}

void readPoint(const Element* element, const char* xName, const char* yName, Point& point)
{
    xml::readInt(child(element, xName), point.x);
    xml::readInt(child(element, yName), point.y);
}

void readRegions(const Element* boundaryPara, PerimeterConfig& perimeter)
{
    xml::forEachItem(boundaryPara,
        [&perimeter](const Element* item)
        {
            BoundaryInfo& slot = perimeter.regions[perimeter.regionCount];
            if (const Element* pointList = child(item, "point"))
            {
                xml::forEachItem(pointList,
                    [&slot](const Element* pointItem)
                    {
                        Point point;
                        readPoint(pointItem, "x", "y", point);
                        slot.points.push_back(point);
                        return true;
                    });
                slot.pointCount = static_cast<int32_t>(slot.points.size());
                slot.id = perimeter.regionCount + 1;
            }
            ++perimeter.regionCount;
            return perimeter.regionCount < kMaxRuleSlots;
        });
}

void readLines(const Element* linePara, TripwireConfig& tripwire)
{
    xml::forEachItem(linePara,
        [&tripwire](const Element* item)
        {
            TripwireLine& slot = tripwire.lines[tripwire.lineCount];
            if (const Element* line = child(item, "line"))
            {
                readPoint(line, "x1", "y1", slot.startPoint);
                readPoint(line, "x2", "y2", slot.endPoint);
                // A pushed change carries the camera's direction number, not a word.
                xml::readInt(child(line, "Direct"), slot.direction);
            }
            ++tripwire.lineCount;
            slot.id = tripwire.lineCount;
            return tripwire.lineCount < kMaxRuleSlots;
        });
}

/** The corners "x1", "y1" (top left) and "x2", "y2" (bottom right) of a rectangle element. */
using Corners = std::array<const Element*, 4>;

Corners cornersOf(const Element* rect)
{
    return xml::children(rect, {"x1", "y1", "x2", "y2"});
}

void readCorners(const Corners& corners, Point& topLeft, Point& bottomRight)
{
    xml::readInt(corners[0], topLeft.x);
    xml::readInt(corners[1], topLeft.y);
    xml::readInt(corners[2], bottomRight.x);
    xml::readInt(corners[3], bottomRight.y);
}

/** All four corners or none: a rectangle with a missing corner stays at zero. */
void readRectangleIfComplete(const Element* rect, Point& topLeft, Point& bottomRight)
{
    const Corners corners = cornersOf(rect);
    for (const Element* corner: corners)
    {
        if (!textOf(corner))
            return;
    }
    readCorners(corners, topLeft, bottomRight);
}

TrajectoryResult readTarget(const Element* item)
{
    TrajectoryResult target;
    const auto [ownType, targetId, rect] = xml::children(item, {"targetType", "targetId", "rect"});
    if (ownType)
        xml::readText(ownType, target.targetType);
    else
        xml::readText(child(child(item, "targetImageData"), "targetType"), target.targetType);
    xml::readInt(targetId, target.targetId);
    readCorners(cornersOf(rect), target.topLeft, target.bottomRight);
    return target;
}

VfdFaceInfo readFace(const Element* item)
{
    VfdFaceInfo face;
    xml::readInt(child(item, "targetId"), face.targetId);
    readPoint(child(item, "leftTop"), "x", "y", face.leftTop);
    readPoint(child(item, "rightBottom"), "x", "y", face.rightBottom);
    xml::readText(child(item, "age"), face.age);
    xml::readText(child(item, "sex"), face.sex);
    xml::readText(child(item, "glasses"), face.glasses);
    xml::readText(child(item, "wearmask"), face.wearMask);
    xml::readFloat(child(item, "feature_score"), face.featureScore);
    xml::readInt(child(item, "eye_dist"), face.eyeDist);
    xml::readInt(child(item, "pose_est_score"), face.poseEstScore);
    xml::readInt(child(item, "illumination"), face.illumination);
    xml::readInt(child(item, "faceliveness"), face.faceLiveness);
    xml::readInt(child(item, "completeness"), face.completeness);
    xml::readFloat(child(item, "comprehensive_score"), face.comprehensiveScore);
    return face;
}

/** The alarm type of an element name; -1 for a name that is no alarm. */
int32_t alarmTypeOf(const char* name)
{
    static const char* const kAlarmNames[] = {
        "tripwireAlarm", "perimeterAlarm", "vfdAlarm", "vfdmatchAlarm"};
    for (int32_t type = 0; type < static_cast<int32_t>(std::size(kAlarmNames)); ++type)
    {
        if (std::strcmp(name, kAlarmNames[type]) == 0)
            return type;
    }
    return -1;
}

} // namespace

std::string_view filterBase64NodesInPlace(char* text, size_t size, std::string& spare)
{
    const std::string_view input(text, size);
    if (findKey(input, kImageTagSuffix) == std::string_view::npos)
        return input;

    std::vector<Payload> payloads;
    for (const ImageTag& tag: kImageTags)
        findPayloads(input, tag, payloads);
    if (payloads.empty())
        return input;
    return replacePayloads(text, size, payloads, spare);
}

std::string filterBase64Nodes(const std::string& xml)
{
    std::string text = xml;
    std::string spare;
    const std::string_view filtered = filterBase64NodesInPlace(text.data(), text.size(), spare);
    if (filtered.data() == spare.data())
        return spare;
    text.resize(filtered.size());
    return text;
}

std::string parseSubscriptionAddress(std::string_view xml)
{
    const size_t start = xml.find(kServerAddressStart);
    if (start == std::string_view::npos)
        return "";

    size_t valueStart = 0;
    size_t valueEnd = std::string_view::npos;
    const size_t cdata = xml.find(kCdataOpener, start);
    if (cdata != std::string_view::npos)
    {
        valueStart = cdata + kCdataOpener.size();
        valueEnd = xml.find(kCdataCloser, valueStart);
    }
    else
    {
        const size_t openEnd = xml.find('>', start);
        if (openEnd == std::string_view::npos)
            return "";
        valueStart = openEnd + 1;
        valueEnd = xml.find(kServerAddressEnd, valueStart);
    }
    if (valueEnd == std::string_view::npos || valueEnd == valueStart)
        return "";
    return std::string(xml.substr(valueStart, valueEnd - valueStart));
}

bool parsePEAConfigChange(int channel, xml::Document& document, TripwireConfig& tripwire,
    PerimeterConfig& perimeter)
{
    const Element* root = document.open();
    if (!root || !xml::channelMatches(root, channel))
        return false;
    // A change for another channel leaves the caller's records as they were.
    perimeter = PerimeterConfig();
    tripwire = TripwireConfig();

    const Element* perimeterRule = child(root, "perimeterRule");
    if (!perimeterRule)
        return false;
    xml::readFlag(child(perimeterRule, "enable"), perimeter.enabled);
    const Element* boundaryPara = child(perimeterRule, "boundaryPara");
    if (!boundaryPara)
        return false;
    readRegions(boundaryPara, perimeter);

    const Element* tripwireRule = child(root, "tripwireRule");
    if (!tripwireRule)
        return false;
    xml::readFlag(child(tripwireRule, "enable"), tripwire.enabled);
    const Element* linePara = child(tripwireRule, "linePara");
    if (!linePara)
        return false;
    readLines(linePara, tripwire);
    return true;
}

bool parseVfdConfigChange(int channel, xml::Document& document, SmartVfdConfig& config)
{
    config = SmartVfdConfig();
    const Element* root = document.open();
    if (!root || !xml::channelMatches(root, channel))
        return false;

    const Element* vfdRule = child(root, "vfdRule");
    if (!vfdRule)
        return false;
    xml::readFlag(child(vfdRule, "enable"), config.enabled);
    if (const Element* rect = child(vfdRule, "rect"))
        readRectangleIfComplete(rect, config.regionTopLeft, config.regionBottomRight);
    return true;
}

bool parsePEATrajectoryData(int channel, xml::Document& document, PEAResult& result, bool keepText)
{
    result = PEAResult();
    const Element* root = document.open();
    if (!root)
        return false;
    if (keepText)
        result.xml = document.parsedText();
    if (!xml::channelMatches(root, channel))
        return false;

    const auto header = readPushHeader(root, kSmartTypePea);
    if (!header)
        return false;

    const Element* list = child(root, "traject");
    if (!list)
        list = child(root, "listInfo");
    if (!list)
        return false;
    storeHeader(*header, result);

    xml::forEachItem(list,
        [&result](const Element* item)
        {
            result.targets.push_back(readTarget(item));
            return true;
        });
    return true;
}

bool parseVfdDetectEvent(int channel, xml::Document& document, VfdDetectEvent& event)
{
    event = VfdDetectEvent();
    const Element* root = document.open();
    if (!root || !xml::channelMatches(root, channel))
        return false;

    const auto header = readPushHeader(root, kSmartTypeVfd);
    if (!header)
        return false;

    const Element* listInfo = child(root, "listInfo");
    if (!listInfo)
        return false;
    storeHeader(*header, event);

    // Only the first listed face is delivered.
    if (const Element* firstItem = child(listInfo, "item"))
        event.face = readFace(firstItem);
    return true;
}

bool parseVfdMatchEvent(int channel, xml::Document& document, VfdMatchEvent& event)
{
    event = VfdMatchEvent();
    const Element* root = document.open();
    if (!root || !xml::channelMatches(root, channel, &event.channelId))
        return false;

    const char* smartType = textOf(child(root, "smartType"));
    if (!smartType)
        return false;
    event.smartType = smartType;
    if (event.smartType != kSmartTypeVfdMatch)
        return false;

    xml::readText(child(root, "subscribeOption"), event.subscribeOption);
    xml::readInt64(child(root, "currentTime"), event.currentTime);
    xml::readText(child(root, "mac"), event.mac);
    xml::readText(child(root, "deviceName"), event.deviceName);
    xml::readInt64(child(root, "snapTime"), event.snapTime);
    xml::readInt(child(root, "snapPicId"), event.snapPicId);
    xml::readInt(child(root, "similarity"), event.similarity);

    const Element* album = child(root, "albumInfo");
    xml::readInt(child(album, "personId"), event.personId);
    // The camera spells the list type element "presonListType".
    xml::readText(child(album, "presonListType"), event.personListType);
    xml::readText(child(album, "name"), event.name);
    xml::readText(child(album, "sex"), event.sex);
    xml::readInt(child(album, "age"), event.age);
    xml::readText(child(album, "tel"), event.tel);
    xml::readText(child(album, "res"), event.res);

    xml::readInt(child(child(root, "snapInfo"), "quality"), event.quality);
    return true;
}

bool parseAlarmStatus(int channel, xml::Document& document, AlarmStatus& status)
{
    status = AlarmStatus();
    const Element* root = document.open();
    if (!root)
        return false;

    const Element* alarmStatusInfo = child(root, "alarmStatusInfo");
    if (!alarmStatusInfo)
        return false;
    for (const Element* alarm = alarmStatusInfo->FirstChildElement(); alarm;
        alarm = alarm->NextSiblingElement())
    {
        const int32_t type = alarmTypeOf(alarm->Value());
        if (type < 0)
            continue;
        // The attribute names the channel the state belongs to; only ours are kept.
        const int32_t id = xml::intAttribute(alarm, "id", 1);
        if (id != channel)
            continue;
        const char* text = alarm->GetText();
        status.alarms.push_back(AlarmInfo{type, id, text && std::strcmp(text, "true") == 0});
    }

    xml::readText(child(root, "dataTime"), status.dataTime);
    const Element* deviceInfo = child(root, "deviceInfo");
    xml::readText(child(deviceInfo, "deviceName"), status.deviceName);
    xml::readText(child(deviceInfo, "ipAddress"), status.ipAddress);
    xml::readText(child(deviceInfo, "macAddress"), status.macAddress);
    return true;
}

// The text-taking forms: each opens its text itself.

bool parsePEAConfigChange(int channel, const std::string& text, TripwireConfig& tripwire,
    PerimeterConfig& perimeter)
{
    xml::Document document(text);
    return parsePEAConfigChange(channel, document, tripwire, perimeter);
}

bool parseVfdConfigChange(int channel, const std::string& text, SmartVfdConfig& config)
{
    xml::Document document(text);
    return parseVfdConfigChange(channel, document, config);
}

bool parsePEATrajectoryData(int channel, const std::string& text, PEAResult& result)
{
    xml::Document document(text);
    return parsePEATrajectoryData(channel, document, result, /*keepText*/ true);
}

bool parseVfdDetectEvent(int channel, const std::string& text, VfdDetectEvent& event)
{
    xml::Document document(text);
    return parseVfdDetectEvent(channel, document, event);
}

bool parseVfdMatchEvent(int channel, const std::string& text, VfdMatchEvent& event)
{
    xml::Document document(text);
    return parseVfdMatchEvent(channel, document, event);
}

bool parseAlarmStatus(int channel, const std::string& text, AlarmStatus& status)
{
    xml::Document document(text);
    return parseAlarmStatus(channel, document, status);
}

std::string base64Decode(const std::string& text)
{
    static const auto kSextetOf =
        []()
        {
            std::array<int8_t, 256> table;
            table.fill(kNotBase64);
            for (size_t i = 0; i < base64_chars.size(); ++i)
                table[static_cast<unsigned char>(base64_chars[i])] = static_cast<int8_t>(i);
            return table;
        }();

    std::string bytes;
    bytes.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int bitCount = 0;
    for (const char c: text)
    {
        if (c == '\r' || c == '\n' || c == '=')
            continue;
        const int8_t sextet = kSextetOf[static_cast<unsigned char>(c)];
        if (sextet == kNotBase64)
            return "";
        bits = ((bits << 6) | static_cast<uint32_t>(sextet)) & kPendingBitsMask;
        bitCount += 6;
        if (bitCount >= 8)
        {
            bitCount -= 8;
            bytes.push_back(static_cast<char>((bits >> bitCount) & 0xFF));
        }
    }
    return bytes;
}

} // namespace netUtils
