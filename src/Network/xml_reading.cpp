#include "Network/xml_reading.h"

#include <stdexcept>

namespace netUtils::xml {

namespace {

template<typename T, typename Convert>
std::optional<T> convertGuarded(const char* text, Convert convert)
{
    if (!text)
        return std::nullopt;
    try
    {
        return static_cast<T>(convert(std::string(text)));
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

} // namespace

std::optional<int32_t> toInt(const char* text)
{
    return convertGuarded<int32_t>(text, [](const std::string& s) { return std::stoi(s); });
}

std::optional<int64_t> toInt64(const char* text)
{
    return convertGuarded<int64_t>(text, [](const std::string& s) { return std::stoll(s); });
}

std::optional<float> toFloat(const char* text)
{
    return convertGuarded<float>(text, [](const std::string& s) { return std::stof(s); });
}

bool isTrue(const char* text)
{
    return text && (std::string(text) == "true" || std::string(text) == "1");
}

void readInt(const Element* element, int32_t& field)
{
    if (const auto value = toInt(textOf(element)))
        field = *value;
}

void readInt(const Element* element, int32_t& field, int32_t fallback)
{
    if (const char* text = textOf(element))
        field = toInt(text).value_or(fallback);
}

void readInt64(const Element* element, int64_t& field)
{
    if (const auto value = toInt64(textOf(element)))
        field = *value;
}

void readFloat(const Element* element, float& field)
{
    if (const auto value = toFloat(textOf(element)))
        field = *value;
}

void readText(const Element* element, std::string& field)
{
    if (const char* text = textOf(element))
        field = text;
}

void readFlag(const Element* element, bool& field)
{
    if (const char* text = textOf(element))
        field = isTrue(text);
}

bool channelMatches(const Element* root, int channel, int32_t* readChannel)
{
    const char* text = textOf(child(root, "channelId"));
    if (!text)
        return true;
    const auto value = toInt(text);
    if (!value)
        return false;
    if (readChannel)
        *readChannel = *value;
    return *value == channel;
}

} // namespace netUtils::xml
