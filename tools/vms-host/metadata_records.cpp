/*
 * Builds the output records for metadata packets, diagnostic events and setting values. A packet
 * record is described once, in the templates from writeMetadataRecord() down through
 * packetRecord(), objectItem(), eventItem() and attributesOf(), and is driven through one of two
 * writers with the same calls. JsonBuilder makes a Json value; JsonText appends compact text that
 * matches compactJson() of that value. Writer calls must nest: each begin has its end, and inside
 * an object each value follows its key().
 */
#include "metadata_records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include <nx/sdk/ref_countable.h>
#include <nx/sdk/uuid.h>

namespace vmshost {

namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

// Any level outside the three named ones, such as a number cast to the enum, gives "unknown".
const char* levelName(IIntegrationDiagnosticEvent::Level level)
{
    switch (level)
    {
        case IIntegrationDiagnosticEvent::Level::info: return "info";
        case IIntegrationDiagnosticEvent::Level::warning: return "warning";
        case IIntegrationDiagnosticEvent::Level::error: return "error";
    }
    return "unknown";
}

/**
 * Builds a record as a Json value, member by member, for the readable form: the same calls as
 * JsonText makes, so that one description of each record serves both forms.
 */
class JsonBuilder
{
public:
    void beginObject() { open(Json::object()); }
    void beginArray() { open(Json::array()); }
    void end() { m_open.pop_back(); }
    void key(const char* name) { m_key = name; }
    template<class Value>
    void value(Value value) { place(Json(value)); }
    void value(const char* text) { place(Json(text ? text : "")); }

    Json take() { return std::move(m_result); }

private:
    // The value becomes the root when no container is open, is appended when the innermost
    // container is an array, and otherwise goes under the last key(). Returns where it now lives,
    // so open() can keep it as the new innermost container.
    Json* place(Json value)
    {
        if (m_open.empty())
        {
            m_result = std::move(value);
            return &m_result;
        }
        Json& parent = *m_open.back();
        if (parent.is_array())
        {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        parent[m_key] = std::move(value);
        return &parent[m_key];
    }

    // m_open points into m_result. Only the newest element of a container is ever open, so a push
    // that moves earlier elements moves only closed ones.
    void open(Json container) { m_open.push_back(place(std::move(container))); }

    Json m_result;
    std::vector<Json*> m_open;
    std::string m_key;
};

/**
 * Appends a record as compact JSON text, byte for byte as compactJson() writes its Json value,
 * without building one: hundreds of cameras give thousands of records a second.
 */
class JsonText
{
public:
    // Keeps a reference to the caller's string, which must outlive the writer.
    explicit JsonText(std::string* text): m_text(*text) {}

    void beginObject() { open('{'); }
    void beginArray() { open('['); }
    void end()
    {
        m_text += m_closers.back();
        m_closers.pop_back();
        m_first.pop_back();
    }

    void key(const char* name)
    {
        separate();
        string(name);
        m_text += ':';
        m_afterKey = true;
    }

    void value(const char* text) { separate(); string(text); }
    void value(const std::string& text) { value(text.c_str()); }
    void value(bool flag) { separate(); m_text += flag ? "true" : "false"; }

    // 24 bytes hold the longest int64, "-9223372036854775808", which is 20 characters.
    void value(int64_t number)
    {
        separate();
        char buffer[24];
        m_text.append(buffer, std::to_chars(buffer, buffer + sizeof(buffer), number).ptr);
    }

    void value(double number)
    {
        separate();
        // NaN and infinities become null, as nlohmann's dump writes them.
        if (!std::isfinite(number))
        {
            m_text += "null";
            return;
        }
        // The conversion of nlohmann's own dump: the same digits and notation.
        char buffer[64];
        m_text.append(buffer, nlohmann::detail::to_chars(buffer, buffer + sizeof(buffer), number));
    }

private:
    // separate() runs first, so a nested container gets the comma it is due as an element of its
    // parent.
    void open(char opener)
    {
        separate();
        m_text += opener;
        m_closers.push_back(opener == '{' ? '}' : ']');
        m_first.push_back(1);
    }

    /** The comma before every element but the first of its container. */
    void separate()
    {
        // A value right after its key takes no comma, and any other element takes one unless it is
        // first in its container. For example, key a, 1, key b, array, true, false gives
        // {"a":1,"b":[true,false]}.
        if (m_afterKey)
            m_afterKey = false;
        else if (!m_first.empty() && !m_first.back())
            m_text += ',';
        if (!m_first.empty())
            m_first.back() = false;
    }

    void string(const char* text)
    {
        const std::string_view view = text ? text : "";
        // Printable ASCII without a quote or backslash needs no escaping and is copied as is. Any
        // other text goes through nlohmann, so both forms escape it alike.
        const bool plain = std::all_of(view.begin(), view.end(),
            [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
        if (plain)
        {
            m_text += '"';
            m_text += view;
            m_text += '"';
        }
        else
        {
            // Escapes and the replacement of bytes that are not UTF-8: nlohmann's own.
            m_text += compactJson(Json(std::string(view)));
        }
    }

    std::string& m_text;
    std::string m_closers;
    std::vector<char> m_first; //< Per open container: no element yet.
    bool m_afterKey = false;
};

template<class Writer>
void attributesOf(Writer& writer, const IMetadata& metadata)
{
    // Null attributes are skipped, so the array can be shorter than attributeCount().
    writer.beginArray();
    for (int i = 0; i < metadata.attributeCount(); ++i)
    {
        const auto attribute = toPtr(metadata.attribute(i));
        if (!attribute)
            continue;
        writer.beginObject();
        writer.key("name");
        writer.value(attribute->name());
        writer.key("value");
        writer.value(attribute->value());
        writer.key("confidence");
        writer.value(shortestDouble(attribute->confidence()));
        writer.end();
    }
    writer.end();
}

template<class Writer>
void objectItem(Writer& writer, const IObjectMetadata& object)
{
    // Each float goes through shortestDouble(), so 0.1f is written as 0.1, not as the digits of
    // its widened double.
    const Rect box = object.boundingBox();
    writer.beginObject();
    writer.key("typeId");
    writer.value(object.typeId());
    writer.key("trackId");
    writer.value(UuidHelper::toStdString(object.trackId()));
    writer.key("box");
    writer.beginObject();
    writer.key("x");
    writer.value(shortestDouble(box.x));
    writer.key("y");
    writer.value(shortestDouble(box.y));
    writer.key("width");
    writer.value(shortestDouble(box.width));
    writer.key("height");
    writer.value(shortestDouble(box.height));
    writer.end();
    writer.key("confidence");
    writer.value(shortestDouble(object.confidence()));
    writer.key("attributes");
    attributesOf(writer, object);
    writer.end();
}

template<class Writer>
void eventItem(Writer& writer, const IEventMetadata& event)
{
    writer.beginObject();
    writer.key("typeId");
    writer.value(event.typeId());
    writer.key("caption");
    writer.value(event.caption());
    writer.key("description");
    writer.value(event.description());
    writer.key("isActive");
    writer.value(event.isActive());
    writer.key("confidence");
    writer.value(shortestDouble(event.confidence()));
    writer.key("key");
    writer.value(event.key());
    writer.end();
}

template<class Writer, class Packet, class WriteItem>
void packetRecord(Writer& writer, const char* kind, const std::string& deviceId,
    const Packet& packet, WriteItem writeItem)
{
    writer.beginObject();
    writer.key("kind");
    writer.value(kind);
    writer.key("device");
    writer.value(deviceId);
    writer.key("timestampUs");
    // The cast makes JsonText choose its int64_t overload.
    writer.value(static_cast<int64_t>(packet.timestampUs()));
    writer.key("items");
    writer.beginArray();
    for (int i = 0; i < packet.count(); ++i)
    {
        // Null items are skipped.
        if (const auto item = toPtr(packet.at(i)))
            writeItem(writer, *item);
    }
    writer.end();
    writer.end();
}

/** Writes the record of an object or event packet; false for a packet of neither kind. */
template<class Writer>
bool writeMetadataRecord(Writer& writer, const std::string& deviceId,
    const IMetadataPacket* packet)
{
    // Object packets are tried first, so a packet that answers to both interfaces is recorded as
    // objects.
    if (const auto objects = queryInterfacePtr<const IObjectMetadataPacket>(packet))
        packetRecord(writer, "objects", deviceId, *objects, objectItem<Writer>);
    else if (const auto events = queryInterfacePtr<const IEventMetadataPacket>(packet))
        packetRecord(writer, "events", deviceId, *events, eventItem<Writer>);
    else
        return false;
    return true;
}

} // namespace

Json metadataRecord(const std::string& deviceId, const IMetadataPacket* packet)
{
    JsonBuilder builder;
    // A packet of neither kind gives a null Json.
    return writeMetadataRecord(builder, deviceId, packet) ? builder.take() : Json();
}

bool appendMetadataLine(std::string* text, const std::string& deviceId,
    const IMetadataPacket* packet)
{
    // On failure the text is cut back to this length, so the caller's text comes back as it was.
    const size_t size = text->size();
    JsonText writer(text);
    if (!writeMetadataRecord(writer, deviceId, packet))
    {
        text->resize(size);
        return false;
    }
    *text += '\n';
    return true;
}

Json diagnosticRecord(const std::string& deviceId, const IIntegrationDiagnosticEvent* event)
{
    // "kind" is inserted first, and ordered_json keeps insertion order, so it leads the line.
    Json record = {{"kind", "diagnostic"}};
    if (!deviceId.empty())
        record["device"] = deviceId;
    record["level"] = levelName(event->level());
    record["caption"] = event->caption();
    record["description"] = event->description();
    return record;
}

Json settingValues(const IStringMap* values)
{
    Json result = Json::object();
    // A null map gives an empty object. A null name is skipped, and for a repeated name the later
    // value wins.
    for (int i = 0; values && i < values->count(); ++i)
    {
        const char* name = values->key(i);
        const char* value = values->value(i);
        if (!name)
            continue;
        std::string error;
        const std::string text = value ? value : "";
        Json parsed = parseJsonText(text, &error);
        // Value text that parses keeps its JSON type: "5" becomes 5 and "true" becomes true. Text
        // that does not parse stays a string: "abc", and also "", which is no JSON.
        result[name] = error.empty() ? std::move(parsed) : Json(text);
    }
    return result;
}

Json parseJsonText(const std::string& text, std::string* error)
{
    try
    {
        // Cleared first, so an empty error afterwards means the parse succeeded.
        error->clear();
        return Json::parse(text);
    }
    catch (const Json::exception& e)
    {
        *error = e.what();
        return Json();
    }
}

double shortestDouble(float value)
{
    char buffer[64];
    // The float overload of to_chars gives the shortest digits that read back as the same float.
    // One byte is left free for the terminator that strtod needs, and strtod then reads those
    // digits as a double, e.g. 0.1f becomes "0.1" and then 0.1.
    const auto written = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value);
    if (written.ec != std::errc())
        return value;
    *written.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

} // namespace vmshost
