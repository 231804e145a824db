#include "Network/xml_reading.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace netUtils::xml {

namespace {

/**
 * What std::stoi and its kin do around the C library's conversion: errno cleared and kept, no
 * character converted or a range error is a failure. The text is the element's own NUL-ended
 * text, which is what they hand to the conversion after copying it.
 */
template<typename T, typename Convert>
std::optional<T> convertAsStdReads(const char* text, Convert convert)
{
    const int savedErrno = errno;
    errno = 0;
    char* end = nullptr;
    const auto value = convert(text, &end);
    const bool rangeError = errno == ERANGE;
    errno = savedErrno;
    if (end == text || rangeError)
        return std::nullopt;
    return value;
}

/**
 * Digits after at most a minus sign read the same with std::from_chars, which skips the
 * locale-aware scan; every other text (blanks, a plus sign, no digit) goes the C library's way.
 */
bool startsAsFromCharsReads(const char* text)
{
    const char first = text[0] == '-' ? text[1] : text[0];
    return first >= '0' && first <= '9';
}

template<typename T>
std::optional<T> fromChars(const char* text)
{
    T value{};
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
    (void) end;
    if (error != std::errc())
        return std::nullopt; //< Only a range error is possible after a digit.
    return value;
}

} // namespace

std::optional<int32_t> toInt(const char* text)
{
    if (!text)
        return std::nullopt;
    if (startsAsFromCharsReads(text))
        return fromChars<int32_t>(text);
    const auto value = convertAsStdReads<long>(
        text, [](const char* s, char** end) { return std::strtol(s, end, 10); });
    // std::stoi reads a long and then refuses what does not fit an int.
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(*value);
}

std::optional<int64_t> toInt64(const char* text)
{
    if (!text)
        return std::nullopt;
    if (startsAsFromCharsReads(text))
        return fromChars<int64_t>(text);
    const auto value = convertAsStdReads<long long>(
        text, [](const char* s, char** end) { return std::strtoll(s, end, 10); });
    if (!value)
        return std::nullopt;
    return static_cast<int64_t>(*value);
}

std::optional<float> toFloat(const char* text)
{
    // Hex forms, inf, nan and the range errors of underflow are the C library's own: no
    // shortcut matches it on every text.
    if (!text)
        return std::nullopt;
    return convertAsStdReads<float>(
        text, [](const char* s, char** end) { return std::strtof(s, end); });
}

int32_t intAttribute(const Element* element, const char* name, int32_t fallback)
{
    // Up to nine digits never leave the 32-bit range.
    constexpr size_t kSafeDigits = 9;
    const tinyxml2::XMLAttribute* attribute = element->FindAttribute(name);
    if (!attribute)
        return fallback;
    const char* const value = attribute->Value();
    int32_t number = 0;
    size_t digits = 0;
    for (; digits < kSafeDigits && value[digits] >= '0' && value[digits] <= '9'; ++digits)
        number = number * 10 + (value[digits] - '0');
    // Anything else, a tenth digit too, is the library's to read.
    if (digits == 0 || value[digits] != '\0')
        return element->IntAttribute(name, fallback);
    return number;
}

bool isTrue(const char* text)
{
    return text && (std::strcmp(text, "true") == 0 || std::strcmp(text, "1") == 0);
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
