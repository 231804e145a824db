#include "metadata_records.h"

#include <charconv>
#include <cstdlib>

#include <nx/sdk/ref_countable.h>
#include <nx/sdk/uuid.h>

namespace vmshost {

namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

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

Json attributesOf(const IMetadata& metadata)
{
    Json attributes = Json::array();
    for (int i = 0; i < metadata.attributeCount(); ++i)
    {
        const auto attribute = toPtr(metadata.attribute(i));
        if (!attribute)
            continue;
        attributes.push_back({{"name", attribute->name()}, {"value", attribute->value()},
            {"confidence", shortestDouble(attribute->confidence())}});
    }
    return attributes;
}

Json objectItem(const IObjectMetadata& object)
{
    const Rect box = object.boundingBox();
    return {{"typeId", object.typeId()},
        {"trackId", UuidHelper::toStdString(object.trackId())},
        {"box",
            {{"x", shortestDouble(box.x)}, {"y", shortestDouble(box.y)},
                {"width", shortestDouble(box.width)}, {"height", shortestDouble(box.height)}}},
        {"confidence", shortestDouble(object.confidence())},
        {"attributes", attributesOf(object)}};
}

Json eventItem(const IEventMetadata& event)
{
    return {{"typeId", event.typeId()}, {"caption", event.caption()},
        {"description", event.description()}, {"isActive", event.isActive()},
        {"confidence", shortestDouble(event.confidence())}, {"key", event.key()}};
}

template<class Packet, class MakeItem>
Json packetRecord(const char* kind, const std::string& deviceId, const Packet& packet,
    MakeItem makeItem)
{
    Json items = Json::array();
    for (int i = 0; i < packet.count(); ++i)
    {
        const auto item = toPtr(packet.at(i));
        if (item)
            items.push_back(makeItem(*item));
    }
    return {{"kind", kind}, {"device", deviceId}, {"timestampUs", packet.timestampUs()},
        {"items", std::move(items)}};
}

} // namespace

Json metadataRecord(const std::string& deviceId, const IMetadataPacket* packet)
{
    if (const auto objects = queryInterfacePtr<const IObjectMetadataPacket>(packet))
        return packetRecord("objects", deviceId, *objects, objectItem);
    if (const auto events = queryInterfacePtr<const IEventMetadataPacket>(packet))
        return packetRecord("events", deviceId, *events, eventItem);
    return Json();
}

Json diagnosticRecord(const std::string& deviceId, const IIntegrationDiagnosticEvent* event)
{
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
    for (int i = 0; values && i < values->count(); ++i)
    {
        const char* name = values->key(i);
        const char* value = values->value(i);
        if (!name)
            continue;
        std::string error;
        const std::string text = value ? value : "";
        Json parsed = parseJsonText(text, &error);
        result[name] = error.empty() ? std::move(parsed) : Json(text);
    }
    return result;
}

Json parseJsonText(const std::string& text, std::string* error)
{
    try
    {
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
    const auto written = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value);
    if (written.ec != std::errc())
        return value;
    *written.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

} // namespace vmshost
