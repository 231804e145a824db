// Parsers of the camera's answers to the configuration requests.

#include "Network/netUtils.h"

#include <cstring>

#include "Network/xml_reading.h"

namespace netUtils {

namespace {

using xml::Element;
using xml::child;
using xml::textOf;

// The port reported when the answer has a port element but no usable longPollingPort;
// parsePortConfig presets it, so the result is this value either way.
constexpr int kDefaultLongPollingPort = 8080;
// The list callbacks ask to stop once the count reaches four, so a fifth and later item is never
// read and never indexes past the fourth slot.
constexpr int32_t kMaxTripwireLines = 4;
constexpr int32_t kMaxPerimeterRegions = 4;
// Values stored when the matching element gives no usable number.
constexpr int32_t kFallbackAlarmHoldTime = 1;
constexpr int32_t kFallbackMaxFaceFrame = 5000;
constexpr int32_t kFallbackMinFaceFrame = 300;
constexpr int32_t kFallbackChannelCount = 1;

// kDirectionNone marks a missing or unknown word, not the camera's word "none".
constexpr int32_t kDirectionNone = 0;
constexpr int32_t kDirectionBoth = 1;
constexpr int32_t kDirectionLeftOrBottom = 2;
constexpr int32_t kDirectionRightOrTop = 3;

/** The camera's direction word as a code; other words, or other letter case, give none. */
int32_t directionCode(const char* word)
{
    // A null word, as from a missing direction element, gives no direction.
    if (!word)
        return kDirectionNone;
    if (std::strcmp(word, "rightortop") == 0)
        return kDirectionRightOrTop;
    if (std::strcmp(word, "leftorbotton") == 0) //< The camera's own spelling.
        return kDirectionLeftOrBottom;
    // The word "none" maps to kDirectionBoth, which keeps it apart from a missing or unknown word.
    if (std::strcmp(word, "none") == 0)
        return kDirectionBoth;
    return kDirectionNone;
}

/** A point from the children "X" and "Y" of `element`; each coordinate stands alone. */
void readPoint(const Element* element, Point& point)
{
    xml::readInt(child(element, "X"), point.x);
    xml::readInt(child(element, "Y"), point.y);
}

void readTripwireLine(const Element* item, TripwireLine& line)
{
    line.direction = directionCode(textOf(child(item, "direction")));
    readPoint(child(item, "startPoint"), line.startPoint);
    readPoint(child(item, "endPoint"), line.endPoint);
}

/** The corners of a region item; false when the item has no point list. */
bool readRegionPoints(const Element* item, BoundaryInfo& region)
{
    // A region without a point list still takes a slot in parsePerimeterConfig; only its id and
    // points stay untouched.
    const Element* pointList = child(item, "pointGroup", "point");
    if (!pointList)
        return false;
    xml::forEachItem(pointList,
        [&region](const Element* pointItem)
        {
            Point point;
            readPoint(pointItem, point);
            region.points.push_back(point);
            return true;
        });
    // pointCount mirrors the vector, so readers of the count see every corner; an empty list gives
    // zero and still returns true.
    region.pointCount = static_cast<int32_t>(region.points.size());
    return true;
}

/** The detection rectangle: set only when all four corner coordinates have a text. */
void readVfdRectangle(const Element* item, SmartVfdConfig& config)
{
    const Element* x1 = child(item, "X1");
    const Element* y1 = child(item, "Y1");
    const Element* x2 = child(item, "X2");
    const Element* y2 = child(item, "Y2");
    // A partial rectangle stores nothing and leaves the corners as the reset at the start of
    // parseSmartVfdConfig left them.
    if (!textOf(x1) || !textOf(y1) || !textOf(x2) || !textOf(y2))
        return;
    xml::readInt(x1, config.regionTopLeft.x);
    xml::readInt(y1, config.regionTopLeft.y);
    xml::readInt(x2, config.regionBottomRight.x);
    xml::readInt(y2, config.regionBottomRight.y);
}

} // namespace

bool parsePortConfig(const std::string& xmlText, int& port)
{
    xml::Document document(xmlText);
    const Element* root = document.open();
    const Element* portElement = child(root, "port");
    // Unlike the other parsers, this one does not reset port, so on false the caller's value is
    // kept.
    if (!portElement)
        return false;

    port = kDefaultLongPollingPort;
    xml::readInt(child(portElement, "longPollingPort"), port, kDefaultLongPollingPort);
    return true;
}

bool parseTripwireConfig(const std::string& xmlText, TripwireConfig& config)
{
    // The reset comes first so no line from an earlier answer survives; a false return after the
    // switch was read still leaves enabled filled in.
    config = TripwireConfig{};
    xml::Document document(xmlText);
    const Element* tripwire = child(document.open(), "tripwire");
    if (!tripwire)
        return false;

    xml::readFlag(child(tripwire, "switch"), config.enabled);
    const Element* lineList = child(tripwire, "lineInfo", "line");
    if (!lineList)
        return false;

    xml::forEachItem(lineList,
        [&config](const Element* item)
        {
            // The count is the next free index and, after the increment, the 1-based id: the first
            // line goes to slot 0 with id 1, and the fourth goes to slot 3 with id 4, after which
            // the callback returns false.
            TripwireLine& line = config.lines[config.lineCount];
            readTripwireLine(item, line);
            ++config.lineCount;
            line.id = config.lineCount;
            return config.lineCount < kMaxTripwireLines;
        });
    return true;
}

bool parsePerimeterConfig(const std::string& xmlText, PerimeterConfig& config)
{
    config = PerimeterConfig{};
    xml::Document document(xmlText);
    const Element* perimeter = child(document.open(), "perimeter");
    if (!perimeter)
        return false;

    xml::readFlag(child(perimeter, "switch"), config.enabled);
    const Element* regionList = child(perimeter, "regionInfo", "boundary");
    if (!regionList)
        return false;

    xml::forEachItem(regionList,
        [&config](const Element* item)
        {
            BoundaryInfo& region = config.regions[config.regionCount];
            // A region without points still advances the count, so ids stay tied to position: if
            // the second item has no points, the third region still gets id 3.
            if (readRegionPoints(item, region))
                region.id = config.regionCount + 1;
            ++config.regionCount;
            return config.regionCount < kMaxPerimeterRegions;
        });
    return true;
}

bool parseSmartVfdConfig(const std::string& xmlText, SmartVfdConfig& config)
{
    config = SmartVfdConfig{};
    xml::Document document(xmlText);
    const Element* vfd = child(document.open(), "vfd");
    if (!vfd)
        return false;

    xml::readFlag(child(vfd, "switch"), config.enabled);
    xml::readText(child(vfd, "detectAlarmMode"), config.detectAlarmMode);
    xml::readInt(child(vfd, "alarmHoldTime"), config.alarmHoldTime, kFallbackAlarmHoldTime);
    xml::readInt(child(vfd, "maxFaceFrame"), config.maxFaceFrame, kFallbackMaxFaceFrame);
    xml::readInt(child(vfd, "minFaceFrame"), config.minFaceFrame, kFallbackMinFaceFrame);
    readVfdRectangle(child(child(vfd, "regionInfo"), "item"), config);
    return true;
}

bool parseDeviceInfo(const std::string& xmlText, int& channelCount)
{
    xml::Document document(xmlText);
    const Element* deviceInfo = child(document.open(), "deviceInfo");
    if (!deviceInfo)
        return false;

    // A missing or unusable chlMaxCount gives one channel; a missing deviceInfo returns false and
    // leaves channelCount unchanged.
    xml::readInt(child(deviceInfo, "chlMaxCount"), channelCount, kFallbackChannelCount);
    return true;
}

} // namespace netUtils
