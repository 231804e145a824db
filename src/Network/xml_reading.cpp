#include "Network/xml_reading.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace netUtils::xml {

namespace {

/** The bytes of a text that bound what its markup can make. */
struct MarkupBytes
{
    size_t openings = 0; //< "<"
    size_t equals = 0; //< "="
    size_t ampersands = 0; //< "&"

    /**
     * Every node but a text starts at a "<", every text ends at one or at the end, and every
     * attribute, an end tag's too, holds a "=".
     */
    size_t nodesAtMost() const { return 2 * openings + 1 + equals; }

    /**
     * Bytes within these counts cannot pass the bounds, whatever the markup: each "&#" searches
     * at most the whole text.
     */
    bool withinBounds() const
    {
        return equals <= kMaxAttributesPerElement && nodesAtMost() <= kMaxNodes
            && ampersands <= kMaxReferenceSearchPerByte;
    }
};

#if defined(__SSE2__)
/** The sum of the 16 byte counters. */
size_t sumOfBytes(__m128i counters)
{
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    return static_cast<size_t>(_mm_cvtsi128_si32(sums))
        + static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
#endif

/** Counted 16 bytes at a time where the processor can: this runs on every camera text. */
MarkupBytes countMarkupBytes(std::string_view text)
{
    MarkupBytes counts;
    const char* at = text.data();
    const char* const end = at + text.size();
#if defined(__SSE2__)
    constexpr size_t kBlock = 16;
    constexpr size_t kBlocksPerCounter = 255; //< A byte counter holds 255 at most.
    const __m128i opening = _mm_set1_epi8('<');
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i ampersand = _mm_set1_epi8('&');
    while (static_cast<size_t>(end - at) >= kBlock)
    {
        const size_t blocks =
            std::min(static_cast<size_t>(end - at) / kBlock, kBlocksPerCounter);
        __m128i openings = _mm_setzero_si128();
        __m128i equalSigns = _mm_setzero_si128();
        __m128i ampersands = _mm_setzero_si128();
        for (size_t i = 0; i < blocks; ++i, at += kBlock)
        {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            // A match is all ones, -1: subtracting it counts it.
            openings = _mm_sub_epi8(openings, _mm_cmpeq_epi8(bytes, opening));
            equalSigns = _mm_sub_epi8(equalSigns, _mm_cmpeq_epi8(bytes, equals));
            ampersands = _mm_sub_epi8(ampersands, _mm_cmpeq_epi8(bytes, ampersand));
        }
        counts.openings += sumOfBytes(openings);
        counts.equals += sumOfBytes(equalSigns);
        counts.ampersands += sumOfBytes(ampersands);
    }
#endif
    for (; at < end; ++at)
    {
        counts.openings += *at == '<';
        counts.equals += *at == '=';
        counts.ampersands += *at == '&';
    }
    return counts;
}

const char* findByte(const char* from, const char* end, char byte)
{
    const void* found = std::memchr(from, byte, static_cast<size_t>(end - from));
    return found ? static_cast<const char*>(found) : end;
}

/**
 * What the library's reading of the character references of the value from `from` to `to` may
 * search: for each "&#", the bytes up to the next ";" or the value's end, where its search for
 * the ";" stops. A reference that does not read moves the reading on by one byte only.
 */
size_t referenceSearch(const char* from, const char* to)
{
    size_t search = 0;
    size_t unclosed = 0; //< "&#" that no ";" followed yet.
    size_t unclosedOffsets = 0; //< The sum of their offsets.
    const auto closeAt = [&](const char* at)
    {
        search += unclosed * static_cast<size_t>(at - from) - unclosedOffsets;
        unclosed = 0;
        unclosedOffsets = 0;
    };
    for (const char* at = findByte(from, to, '&'); at < to; ++at)
    {
        if (*at == ';')
        {
            closeAt(at);
        }
        else if (*at == '&' && at + 1 < to && at[1] == '#')
        {
            ++unclosed;
            unclosedOffsets += static_cast<size_t>(at - from);
        }
    }
    closeAt(to);
    return search;
}

/** Just after the first `closer` from `from` on; the end when there is none. */
const char* after(const char* from, const char* end, std::string_view closer)
{
    const std::string_view rest(from, static_cast<size_t>(end - from));
    const size_t found = rest.find(closer);
    return found == std::string_view::npos ? end : from + found + closer.size();
}

bool startsWith(const char* at, const char* end, std::string_view prefix)
{
    return static_cast<size_t>(end - at) >= prefix.size()
        && std::memcmp(at, prefix.data(), prefix.size()) == 0;
}

/** The XML library's blanks: it skips them between markup and after a "<". */
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/** The XML library makes no node of a text of blanks only. */
bool holdsNonBlank(const char* from, const char* to)
{
    return std::find_if_not(from, to, isBlank) != to;
}

/** Markup that makes one node and ends at a fixed closer, whatever it holds. */
struct OpaqueMarkup
{
    std::string_view opener;
    std::string_view closer;
};
// Tried in this order, as the XML library tells them apart.
constexpr OpaqueMarkup kOpaqueMarkup[] = {
    {"<?", "?>"}, //< Declaration, processing instruction.
    {"<!--", "-->"},
    {"<![CDATA[", "]]>"},
    {"<!", ">"}, //< DOCTYPE and the like.
};

/** A start or an end tag as the XML library reads it. */
struct Tag
{
    const char* end = nullptr; //< Just after its ">"; the end of the text when it has none.
    size_t attributes = 0;
    size_t referenceSearch = 0; //< Of its values.
    bool closed = false; //< Ends with "/>": an element without content, whatever else it is.
};

/**
 * The tag whose name begins at `name`: one "=" an attribute, outside the quoted values, which may
 * hold ">", "=" and "<".
 */
Tag readTag(const char* name, const char* end)
{
    Tag tag;
    tag.end = end;
    for (const char* at = name; at < end;)
    {
        const char c = *at;
        if (c == '>')
        {
            tag.closed = at > name && at[-1] == '/';
            tag.end = at + 1;
            break;
        }
        if (c == '"' || c == '\'')
        {
            const char* const value = at + 1;
            at = findByte(value, end, c);
            tag.referenceSearch += referenceSearch(value, at);
            if (at < end)
                ++at;
            continue;
        }
        tag.attributes += c == '=';
        ++at;
    }
    return tag;
}

/** The count so far, and where the XML library stands in the tree. */
struct MarkupReading
{
    MarkupSize size;
    size_t openElements = 0;
    bool stopped = false; //< At an end tag outside every element, where the library stops.
};

/**
 * Counts the tag that starts at the "<" at `at`; just after it. The library skips blanks after
 * the "<"; a "/" there makes an end tag, whose attributes it reads one by one, as a start tag's,
 * before it drops them with the tag. An end tag that ends with "/>" is an element of the tree.
 */
const char* afterTag(const char* at, const char* end, MarkupReading& reading)
{
    const char* const name = std::find_if_not(at + 1, end, isBlank);
    const bool endTag = name < end && *name == '/';
    const Tag tag = readTag(endTag ? name + 1 : name, end);
    MarkupSize& size = reading.size;
    size.mostAttributes = std::max(size.mostAttributes, tag.attributes);
    // A duplicate attribute reads the earlier value's references, an end tag's too.
    size.referenceSearch += tag.referenceSearch;
    if (!endTag || tag.closed)
    {
        size.nodes += 1 + tag.attributes;
        reading.openElements += tag.closed ? 0 : 1;
    }
    else
    {
        size.endTagAttributes += tag.attributes;
        if (reading.openElements == 0)
            reading.stopped = true;
        else
            --reading.openElements;
    }
    return tag.end;
}

/** Just after the markup that starts at the "<" at `at`. */
const char* afterMarkup(const char* at, const char* end, MarkupReading& reading)
{
    for (const OpaqueMarkup& markup: kOpaqueMarkup)
    {
        if (startsWith(at, end, markup.opener))
        {
            ++reading.size.nodes;
            return after(at + markup.opener.size(), end, markup.closer);
        }
    }
    return afterTag(at, end, reading);
}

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

bool passesABound(const MarkupSize& size)
{
    return size.mostAttributes > kMaxAttributesPerElement || size.nodes > kMaxNodes
        || size.endTagAttributes > kMaxNodes
        || size.referenceSearch > kMaxReferenceSearchPerByte * size.bytes;
}

MarkupSize measureMarkup(std::string_view text)
{
    MarkupReading reading;
    reading.size.bytes = text.size();
    const char* const end = text.data() + text.size();
    // Where the document starts, the library skips blanks and then a byte order mark.
    const char* at = std::find_if_not(text.data(), end, isBlank);
    if (startsWith(at, end, kByteOrderMark))
        at += kByteOrderMark.size();
    while (at < end && !reading.stopped && !passesABound(reading.size))
    {
        const char* const markup = findByte(at, end, '<');
        if (holdsNonBlank(at, markup))
            ++reading.size.nodes;
        reading.size.referenceSearch += referenceSearch(at, markup);
        if (markup == end)
            break;
        at = afterMarkup(markup, end, reading);
    }
    return reading.size;
}

MarkupVerdict judgeMarkup(std::string_view text)
{
    const MarkupBytes bytes = countMarkupBytes(text);
    if (bytes.withinBounds())
        return {{}, bytes.nodesAtMost()};
    const MarkupSize size = measureMarkup(text);
    if (size.mostAttributes > kMaxAttributesPerElement)
        return {"more than " + std::to_string(kMaxAttributesPerElement) + " attributes on one element"};
    if (size.nodes > kMaxNodes || size.endTagAttributes > kMaxNodes)
        return {"more than " + std::to_string(kMaxNodes) + " nodes"};
    if (passesABound(size))
    {
        return {"more than " + std::to_string(kMaxReferenceSearchPerByte)
            + " bytes of character-reference search per byte of text"};
    }
    return {{}, bytes.nodesAtMost()};
}

std::string markupRefusal(std::string_view text)
{
    return judgeMarkup(text).refusal;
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
