/*
 * Builds the XML text the simulated camera serves: port and rule configuration answers, the
 * metadata documents written on long connections, rule-change and subscription documents, plus
 * sample zones and generated image payloads. Each builder creates a fresh XmlWriter, which already
 * holds the XML declaration and the opened config root. The builder writes elements in document
 * order, balancing every open() with a close(), and finish() appends the root's end tag and
 * returns the text. Time fields left at 0 are filled with the current time when the document is
 * built, so repeated calls get fresh stamps.
 */
#include "camera_sim_documents.h"

#include <chrono>
#include <ctime>

namespace camsim {
namespace documents {

// Namespace of the config root element that every document starts with.
const char* const kNamespace = "http://www.brelo.com/ver10";

namespace {

/** Writes indented XML, four blanks per level, one element per line. */
class XmlWriter
{
public:
    XmlWriter()
    {
        m_text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        m_text += std::string("<config version=\"1.7\" xmlns=\"") + kNamespace + "\">\n";
        // Depth starts at 1 because the root element is already open; finish() closes it.
        m_depth = 1;
    }

    XmlWriter& open(const std::string& name, const std::string& attributes = "")
    {
        line("<" + name + attributes + ">");
        ++m_depth;
        return *this;
    }

    XmlWriter& close(const std::string& name)
    {
        // Depth drops before the line is written, so the end tag lines up with its start tag;
        // every open() needs a matching close(), or all later lines are misindented.
        --m_depth;
        line("</" + name + ">");
        return *this;
    }

    XmlWriter& leaf(const std::string& name, const std::string& value,
        const std::string& attributes = "")
    {
        line("<" + name + attributes + ">" + value + "</" + name + ">");
        return *this;
    }

    // Integer values, int arguments included, take this overload and are written in decimal.
    XmlWriter& leaf(const std::string& name, std::int64_t value,
        const std::string& attributes = "")
    {
        return leaf(name, std::to_string(value), attributes);
    }

    // Coordinate element names differ between documents ("X"/"Y" in configuration answers, "x"/"y"
    // in face detections), so the caller supplies them.
    XmlWriter& point(const std::string& name, const Point& p, const char* xName, const char* yName)
    {
        open(name);
        leaf(xName, p.x);
        leaf(yName, p.y);
        return close(name);
    }

    XmlWriter& image(const std::string& name, int bytes)
    {
        return leaf(name, imagePayload(bytes));
    }

    std::string finish()
    {
        m_text += "</config>\n";
        return m_text;
    }

private:
    void line(const std::string& text)
    {
        // Four blanks per depth level: an element at depth 2 starts after eight.
        m_text.append(static_cast<size_t>(m_depth) * 4, ' ');
        m_text += text;
        m_text += '\n';
    }

    std::string m_text;
    int m_depth = 0;
};

std::string listAttributes(size_t count)
{
    // The list form used throughout; the count must equal the number of item children written
    // after it.
    return " type=\"list\" count=\"" + std::to_string(count) + "\"";
}

const char* flag(bool value)
{
    return value ? "true" : "false";
}

std::int64_t orNow(std::int64_t time)
{
    // 0 means unset: the time is taken at build time, in microseconds, so each document gets a
    // fresh stamp.
    return time != 0 ? time : nowMicroseconds();
}

void writeHeader(XmlWriter& xml, const std::string& smartType, const Header& header)
{
    // Common head of the pushed metadata documents; only smartType differs between target lists,
    // face detections and face matches.
    xml.leaf("smartType", smartType);
    xml.leaf("subscribeOption", header.subscribeOption);
    xml.leaf("currentTime", orNow(header.currentTime), " type=\"uint64\"");
    xml.leaf("mac", header.mac);
    xml.leaf("deviceName", header.deviceName);
    xml.leaf("channelId", header.channel, " type=\"uint32\"");
}

/** A list of areas: configuration answers and rule changes name the same tree differently. */
void writeRegions(XmlWriter& xml, const char* listName, const char* pointsName, const char* xName,
    const char* yName, const std::vector<Region>& regions)
{
    // Two nested lists: one item per region, each holding one item per point with its two
    // coordinates.
    xml.open(listName, listAttributes(regions.size()));
    for (const Region& region: regions)
    {
        xml.open("item");
        xml.open(pointsName, listAttributes(region.points.size()));
        for (const Point& p: region.points)
        {
            xml.open("item");
            xml.leaf(xName, p.x).leaf(yName, p.y);
            xml.close("item");
        }
        xml.close(pointsName);
        xml.close("item");
    }
    xml.close(listName);
}

void writeRect(XmlWriter& xml, const Box& box)
{
    xml.open("rect");
    xml.leaf("x1", box.topLeft.x).leaf("y1", box.topLeft.y);
    xml.leaf("x2", box.bottomRight.x).leaf("y2", box.bottomRight.y);
    xml.close("rect");
}

} // namespace

std::string portConfig(int longPollingPort, int httpPort)
{
    XmlWriter xml;
    xml.open("port");
    xml.leaf("httpPort", httpPort, " type=\"uint32\"");
    xml.leaf("longPollingPort", longPollingPort, " type=\"uint32\"");
    // The RTSP port is fixed. The parameter order puts the long-poll port before the HTTP port.
    xml.leaf("rtspPort", 554, " type=\"uint32\"");
    xml.close("port");
    return xml.finish();
}

std::string tripwireConfig(const std::vector<Line>& lines, bool enabled)
{
    XmlWriter xml;
    xml.open("tripwire");
    xml.leaf("switch", flag(enabled), " type=\"boolean\"");
    // Sensitivity is fixed at 50 in both the tripwire and the perimeter answer.
    xml.leaf("sensitivity", 50, " type=\"uint32\"");
    xml.open("lineInfo", listAttributes(lines.size()));
    for (const Line& line: lines)
    {
        xml.open("item");
        xml.leaf("direction", line.direction, " type=\"direction\"");
        xml.point("startPoint", line.start, "X", "Y");
        xml.point("endPoint", line.end, "X", "Y");
        xml.close("item");
    }
    xml.close("lineInfo");
    xml.close("tripwire");
    return xml.finish();
}

std::string perimeterConfig(const std::vector<Region>& regions, bool enabled)
{
    XmlWriter xml;
    xml.open("perimeter");
    xml.leaf("switch", flag(enabled), " type=\"boolean\"");
    xml.leaf("sensitivity", 50, " type=\"uint32\"");
    writeRegions(xml, "regionInfo", "pointGroup", "X", "Y", regions);
    xml.close("perimeter");
    return xml.finish();
}

std::string vfdConfig(const VfdSettings& settings)
{
    XmlWriter xml;
    xml.open("vfd");
    xml.leaf("switch", flag(settings.enabled), " type=\"boolean\"");
    xml.leaf("detectAlarmMode", settings.detectAlarmMode);
    xml.leaf("alarmHoldTime", settings.alarmHoldTime, " type=\"uint32\"");
    xml.leaf("maxFaceFrame", settings.maxFaceFrame, " type=\"uint32\"");
    xml.leaf("minFaceFrame", settings.minFaceFrame, " type=\"uint32\"");
    // The face box is the single item of a one-element list, given as two corners.
    xml.open("regionInfo", listAttributes(1));
    xml.open("item");
    xml.leaf("X1", settings.region.topLeft.x).leaf("Y1", settings.region.topLeft.y);
    xml.leaf("X2", settings.region.bottomRight.x).leaf("Y2", settings.region.bottomRight.y);
    xml.close("item");
    xml.close("regionInfo");
    xml.close("vfd");
    return xml.finish();
}

std::string targetList(const Header& header, const std::vector<Target>& targets)
{
    XmlWriter xml;
    writeHeader(xml, "PEA", header);
    xml.open("traject", listAttributes(targets.size()));
    for (const Target& target: targets)
    {
        xml.open("item");
        // typeInImageData moves targetType from the item into targetImageData; that element is
        // written only when it carries the type or an image.
        if (!target.typeInImageData)
            xml.leaf("targetType", target.type);
        xml.leaf("targetId", target.id);
        writeRect(xml, target.box);
        if (target.typeInImageData || target.imageBytes > 0)
        {
            xml.open("targetImageData");
            if (target.typeInImageData)
                xml.leaf("targetType", target.type);
            if (target.imageBytes > 0)
                xml.image("targetBase64Data", target.imageBytes);
            xml.close("targetImageData");
        }
        xml.close("item");
    }
    xml.close("traject");
    return xml.finish();
}

std::string faceDetection(const Header& header, const std::vector<Face>& faces)
{
    XmlWriter xml;
    writeHeader(xml, "VFD", header);
    xml.open("listInfo", listAttributes(faces.size()));
    for (const Face& face: faces)
    {
        xml.open("item");
        xml.leaf("targetId", face.targetId);
        xml.point("leftTop", face.box.topLeft, "x", "y");
        xml.point("rightBottom", face.box.bottomRight, "x", "y");
        xml.leaf("age", face.age).leaf("sex", face.sex);
        xml.leaf("glasses", face.glasses).leaf("wearmask", face.wearMask);
        // These quality scores are fixed values; only the id, box, attributes and image come from
        // the Face.
        xml.leaf("feature_score", "0.93").leaf("eye_dist", 64).leaf("pose_est_score", 88);
        xml.leaf("illumination", 75).leaf("faceliveness", 99).leaf("completeness", 96);
        xml.leaf("comprehensive_score", "0.91");
        if (face.imageBytes > 0)
            xml.image("targetBase64Data", face.imageBytes);
        xml.close("item");
    }
    xml.close("listInfo");
    return xml.finish();
}

std::string faceMatch(const Header& header, const FaceMatch& match)
{
    XmlWriter xml;
    writeHeader(xml, "VFD_MATCH", header);
    // A snapTime of 0 is stamped with the build time, like currentTime in the header.
    xml.leaf("snapTime", orNow(match.snapTime), " type=\"uint64\"");
    xml.leaf("snapPicId", match.snapPicId);
    xml.leaf("similarity", match.similarity);
    xml.open("albumInfo");
    xml.leaf("personId", match.personId);
    xml.leaf("presonListType", match.personListType);
    xml.leaf("name", match.name).leaf("sex", match.sex).leaf("age", match.age);
    xml.leaf("tel", match.tel).leaf("res", match.res);
    xml.close("albumInfo");
    xml.open("snapInfo");
    xml.leaf("quality", match.quality);
    xml.close("snapInfo");
    // Both pictures carry the same generated payload; with imageBytes 0 both are empty elements.
    xml.image("sourceBase64Data", match.imageBytes);
    xml.image("targetBase64Data", match.imageBytes);
    return xml.finish();
}

std::string alarmStatus(
    const std::vector<AlarmState>& alarms, const DeviceInfo& device, const std::string& dataTime)
{
    XmlWriter xml;
    xml.open("alarmStatusInfo");
    for (const AlarmState& alarm: alarms)
    {
        xml.leaf(alarm.element, flag(alarm.active),
            " type=\"boolean\" id=\"" + std::to_string(alarm.id) + "\"");
    }
    xml.close("alarmStatusInfo");
    // An empty dataTime is replaced by local wall-clock time as text, unlike the microsecond
    // stamps of the metadata documents.
    xml.leaf("dataTime", dataTime.empty() ? nowText() : dataTime);
    xml.open("deviceInfo");
    xml.leaf("deviceName", device.deviceName);
    xml.leaf("ipAddress", device.ipAddress);
    xml.leaf("macAddress", device.macAddress);
    xml.close("deviceInfo");
    return xml.finish();
}

std::string ruleChange(int channel, const std::vector<Region>& regions,
    const std::vector<RuleLine>& lines, bool perimeterEnabled, bool tripwireEnabled)
{
    XmlWriter xml;
    // Rule-change documents start directly with the channel, without the metadata header.
    xml.leaf("channelId", channel, " type=\"uint32\"");
    xml.open("perimeterRule");
    xml.leaf("enable", flag(perimeterEnabled));
    // Same area tree as the perimeter answer, under the rule-change names boundaryPara, point and
    // x/y.
    writeRegions(xml, "boundaryPara", "point", "x", "y", regions);
    xml.close("perimeterRule");
    xml.open("tripwireRule");
    xml.leaf("enable", flag(tripwireEnabled));
    xml.open("linePara", listAttributes(lines.size()));
    for (const RuleLine& line: lines)
    {
        xml.open("item");
        xml.open("line");
        xml.leaf("x1", line.start.x).leaf("y1", line.start.y);
        xml.leaf("x2", line.end.x).leaf("y2", line.end.y);
        xml.leaf("Direct", line.direct);
        xml.close("line");
        xml.close("item");
    }
    xml.close("linePara");
    xml.close("tripwireRule");
    return xml.finish();
}

std::string vfdRuleChange(int channel, const Box& rect, bool enabled)
{
    XmlWriter xml;
    xml.leaf("channelId", channel, " type=\"uint32\"");
    xml.open("vfdRule");
    xml.leaf("enable", flag(enabled));
    xml.open("rect");
    xml.leaf("x1", rect.topLeft.x).leaf("y1", rect.topLeft.y);
    xml.leaf("x2", rect.bottomRight.x).leaf("y2", rect.bottomRight.y);
    xml.close("rect");
    xml.close("vfdRule");
    return xml.finish();
}

std::string subscriptionAddress(const std::string& address)
{
    XmlWriter xml;
    // The address goes inside a CDATA section, so characters such as & in a URL query need no
    // escaping.
    xml.leaf("serverAddress", "<![CDATA[" + address + "]]>");
    return xml.finish();
}

std::string unsubscribeAnswer()
{
    XmlWriter xml;
    xml.leaf("status", "success");
    return xml.finish();
}

std::vector<Line> sampleLines()
{
    return {
        {{1000, 8000}, {9000, 8000}, "rightortop"},
        {{7000, 1000}, {7000, 9000}, "leftorbotton"},
    };
}

std::vector<Region> sampleRegions()
{
    return {
        Region{{{500, 500}, {4500, 500}, {4500, 4500}, {500, 4500}}},
        Region{{{5500, 1500}, {9500, 1500}, {9500, 6000}, {7500, 7000}, {5500, 6000}}},
    };
}

std::vector<Target> sampleTargets()
{
    // A default-constructed Target, followed by a car with id 2.
    Target person;
    Target car;
    car.type = "car";
    car.id = 2;
    car.box = {{6000, 5000}, {8500, 7500}};
    return {person, car};
}

std::string imagePayload(int bytes)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string data;
    // Length of the base64 text for `bytes` bytes, four characters per started group of three: 10
    // bytes give 16 characters, 0 or fewer give none.
    const int length = bytes <= 0 ? 0 : (bytes + 2) / 3 * 4;
    data.reserve(static_cast<size_t>(length));
    // A JPEG start marker ("/9j/") first, then a fixed pattern: looks like an image, costs nothing.
    if (length >= 4)
        data = "/9j/";
    // The characters after the marker come from an index formula, so the same size always yields
    // the same text.
    for (int i = static_cast<int>(data.size()); i < length; ++i)
        data += kAlphabet[(i * 7 + i / 64) % 64];
    // Trailing '=' as in base64: 10 bytes leave 1 byte in the last group, so the last 2 of the 16
    // characters become '='; 1 byte gives "/9==". With length 0 the padding is 0 and nothing is
    // replaced.
    const int padding = bytes <= 0 ? 0 : (3 - bytes % 3) % 3;
    data.replace(data.size() - static_cast<size_t>(padding), static_cast<size_t>(padding),
        static_cast<size_t>(padding), '=');
    return data;
}

std::int64_t nowMicroseconds()
{
    using namespace std::chrono;
    // Microseconds since the system clock's epoch, the unit of the currentTime and snapTime
    // fields.
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::string nowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r (POSIX) fills a caller-owned tm in the local time zone; the 19-character result
    // fits the 32-byte buffer.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

} // namespace documents
} // namespace camsim
