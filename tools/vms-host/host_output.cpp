#include "host_output.h"

#include "log_escape.h"
#include "metadata_records.h"

#include <chrono>
#include <ctime>
#include <sstream>
#include <vector>

namespace vmshost {

using nx::sdk::analytics::IMetadataPacket;

namespace {

constexpr int kIndent = -1; //< Compact: no line breaks inside a record.
constexpr const char* kOpeningMark = "# ";
constexpr size_t kLinePoints = 2;
constexpr size_t kAreaMinPoints = 3;

/**
 * The text with its control characters escaped, as the plugin's log lines write them: a camera
 * text can neither break a record's line nor reach the terminal as a control sequence.
 */
std::string readable(const std::string& text)
{
    return nx::vms_server_plugins::analytics::Vigrel::escapeForLog(text);
}

/** A member's text as the readable form shows it. */
std::string textOf(const Json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key))
        return "";
    const Json& value = object.at(key);
    return readable(value.is_string() ? value.get<std::string>() : compactJson(value));
}

/** The last word of a dotted type id: "nx.base.Person" gives "Person". */
std::string shortType(const std::string& typeId)
{
    const size_t dot = typeId.rfind('.');
    return dot == std::string::npos ? typeId : typeId.substr(dot + 1);
}

std::string join(const std::vector<std::string>& items, const char* separator)
{
    std::string text;
    for (const std::string& item: items)
        text += (text.empty() ? "" : separator) + item;
    return text;
}

std::string fixed(const Json& number)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.2f", number.is_number() ? number.get<double>() : 0.0);
    return buffer;
}

std::string clockNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()
        % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
        local.tm_sec, static_cast<int>(millis));
    return buffer;
}

std::vector<std::string> idsOf(const Json& list, const char* key)
{
    std::vector<std::string> ids;
    if (!list.is_array())
        return ids;
    for (const Json& entry: list)
    {
        if (entry.is_object() && entry.contains(key))
            ids.push_back(shortType(textOf(entry, key)));
    }
    return ids;
}

std::string prettyManifest(const Json& record)
{
    const std::string which = textOf(record, "which");
    const Json& manifest = record.value("manifest", Json());
    if (which == "plugin")
    {
        return "plugin " + textOf(manifest, "name") + " " + textOf(manifest, "version") + " by "
            + textOf(manifest, "vendor") + " (" + textOf(manifest, "id") + ")";
    }
    if (which == "engine")
    {
        const Json library = manifest.value("typeLibrary", Json::object());
        return "engine manifest: event types "
            + join(idsOf(library.value("eventTypes", Json()), "id"), ", ");
    }
    const Json& types = manifest.value("supportedTypes", Json());
    return "agent manifest: object types " + join(idsOf(types, "objectTypeId"), ", ")
        + "; event types " + join(idsOf(types, "eventTypeId"), ", ");
}

std::string prettyObject(const Json& item)
{
    const Json& box = item.value("box", Json::object());
    // The whole track id: two tracks may differ in any of its segments.
    std::string text = shortType(textOf(item, "typeId")) + " " + textOf(item, "trackId")
        + " (" + fixed(box.value("x", Json())) + "," + fixed(box.value("y", Json())) + " "
        + fixed(box.value("width", Json())) + "x" + fixed(box.value("height", Json())) + ")";
    std::vector<std::string> attributes;
    for (const Json& attribute: item.value("attributes", Json::array()))
        attributes.push_back(textOf(attribute, "name") + "=" + textOf(attribute, "value"));
    if (!attributes.empty())
        text += " [" + join(attributes, ", ") + "]";
    return text;
}

/** The description says started or stopped; a star marks the active ones. */
std::string prettyEvent(const Json& item)
{
    return (item.value("isActive", false) ? "*" : "") + textOf(item, "description");
}

std::string prettyItems(const Json& record, const char* what,
    std::string (*describe)(const Json&), const char* separator)
{
    std::vector<std::string> items;
    for (const Json& item: record.value("items", Json::array()))
        items.push_back(describe(item));
    return std::string(what) + ": " + (items.empty() ? "(none)" : join(items, separator));
}

/**
 * A slot the camera did not fill: it reports all four lines and areas, the unused ones as a line
 * of two equal points or an area of fewer than three.
 */
bool isUndrawn(const Json& figure)
{
    const Json points = figure.value("points", Json::array());
    const std::string type = figure.value("type", "");
    if (type == "LineFigure")
        return points.size() == kLinePoints && points[0] == points[1];
    return type == "PolygonFigure" && points.size() < kAreaMinPoints;
}

std::string prettySettingValue(const std::string& name, const Json& value)
{
    if (!value.is_object())
        return readable(compactJson(value));
    const std::string label = textOf(value, "label");
    const std::string shown = value.value("showOnCamera", false) ? "shown" : "hidden";
    std::string text = label == name ? "" : "\"" + label + "\", ";
    if (!value.contains("figure"))
        return text + "no figure yet, " + shown;
    const Json& figure = value.at("figure");
    if (figure.is_object() && isUndrawn(figure))
        return text + "not drawn, " + shown;
    const size_t points = figure.value("points", Json::array()).size();
    text += textOf(figure, "type") + " of " + std::to_string(points) + " points";
    if (figure.contains("direction"))
        text += ", direction " + textOf(figure, "direction");
    return text + ", " + textOf(figure, "color") + ", " + shown;
}

std::string prettySettings(const Json& record)
{
    std::string text = "settings:";
    const Json values = record.value("values", Json::object());
    for (const auto& entry: values.items())
    {
        const std::string name = readable(entry.key());
        text += "\n    " + name + ": " + prettySettingValue(name, entry.value());
    }
    return text;
}

std::string prettyBody(const Json& record)
{
    const std::string kind = textOf(record, "kind");
    if (kind == "manifest")
        return prettyManifest(record);
    if (kind == "compatible")
        return std::string("compatible: ") + (record.value("value", false) ? "yes" : "no");
    if (kind == "objects")
        return prettyItems(record, "objects", prettyObject, "; ");
    if (kind == "events")
        return prettyItems(record, "events", prettyEvent, ", ");
    if (kind == "diagnostic")
    {
        return "DIAGNOSTIC " + textOf(record, "level") + ": " + textOf(record, "caption") + ": "
            + textOf(record, "description");
    }
    if (kind == "settings")
        return prettySettings(record);
    if (kind == "stopped")
        return "stopped";
    return readable(compactJson(record));
}

class JsonLinesOutput: public Output
{
public:
    using Output::Output;

protected:
    std::string format(const Json& record) const override { return compactJson(record) + "\n"; }

    bool formatMetadata(const std::string& deviceId, const IMetadataPacket* packet,
        std::string* text) const override
    {
        return appendMetadataLine(text, deviceId, packet);
    }
};

std::string prettyLine(const std::string& device, const std::string& body)
{
    return clockNow() + " " + (device.empty() ? "" : device + " ") + body + "\n";
}

class PrettyOutput: public Output
{
public:
    using Output::Output;

    void notice(const std::string& deviceId, const std::string& text) override
    {
        writeText(prettyLine(readable(deviceId), readable(text)));
    }

protected:
    std::string format(const Json& record) const override
    {
        return prettyLine(textOf(record, "device"), prettyBody(record));
    }

    /** The key, each line marked so that a reader of the output can skip it. */
    std::string opening() const override
    {
        std::string text;
        std::istringstream lines(kPrettyKey);
        for (std::string line; std::getline(lines, line);)
            text += kOpeningMark + line + "\n";
        return text;
    }
};

} // namespace

const char* const kPrettyKey =
    "vms-host --pretty: one line per record: local time, camera id, what the plugin handed over.\n"
    "  objects: TYPE TRACK-ID (x,y wxh) [attributes]: x,y is the box's top left corner and wxh\n"
    "    its width and height, in fractions of the frame (0 to 1); TRACK-ID is the plugin's\n"
    "    track id, whole: one per camera target, kept from packet to packet (a face: one per\n"
    "    enrolled person and minute).\n"
    "  events: * marks an active event (it started); without * it stopped.\n"
    "  settings: the camera's zones as the plugin hands them over: figure, colour, and whether\n"
    "    it is shown on the camera's picture; \"not drawn\": a slot the camera left empty.\n"
    "  Control characters in texts are written escaped (\\n, \\x1b, \\u009b...).\n";

void Output::write(const Json& record)
{
    std::string text;
    try
    {
        text = format(record);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "vms-host: cannot write a record: %s\n", e.what());
        return;
    }
    writeText(text);
}

Output::~Output()
{
    flush();
}

bool Output::writeMetadata(const std::string& deviceId, const IMetadataPacket* packet)
{
    // Each thread of the plugin keeps its text's capacity from record to record.
    thread_local std::string text;
    text.clear();
    if (!formatMetadata(deviceId, packet, &text))
        return false;
    writeText(text);
    return true;
}

bool Output::formatMetadata(const std::string& deviceId, const IMetadataPacket* packet,
    std::string* text) const
{
    const Json record = metadataRecord(deviceId, packet);
    if (record.is_null())
        return false;
    *text += format(record);
    return true;
}

void Output::writeOpening()
{
    const std::string text = opening();
    if (!text.empty())
        writeText(text);
    flush();
}

void Output::notice(const std::string& deviceId, const std::string& text)
{
    std::fprintf(stderr, "vms-host: camera %s: %s\n", deviceId.c_str(), text.c_str());
}

void Output::writeText(const std::string& text)
{
    if (!m_writable)
        return;
    const std::lock_guard<std::mutex> lock(m_pendingMutex);
    m_pending += text;
}

void Output::flush()
{
    const std::lock_guard<std::mutex> fileLock(m_fileMutex);
    {
        const std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_writing.swap(m_pending);
    }
    if (m_writable
        && (std::fwrite(m_writing.data(), 1, m_writing.size(), m_file) != m_writing.size()
            || std::fflush(m_file) != 0))
    {
        m_writable = false;
    }
    m_writing.clear(); //< Keeps its capacity for the next flush.
}

bool Output::isWritable() const
{
    return m_writable;
}

std::string compactJson(const Json& value)
{
    return value.dump(kIndent, ' ', false, Json::error_handler_t::replace);
}

std::unique_ptr<Output> makeJsonLinesOutput(std::FILE* file)
{
    return std::make_unique<JsonLinesOutput>(file);
}

std::unique_ptr<Output> makePrettyOutput(std::FILE* file)
{
    return std::make_unique<PrettyOutput>(file);
}

} // namespace vmshost
