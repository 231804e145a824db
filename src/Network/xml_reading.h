#pragma once

// The reading rules shared by every parser of camera XML: how a document is opened, how a
// child, a text, a number and a flag are read. A missing element is ordinary data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <cstring>
#include <string>
#include <string_view>

#include <tinyxml2.h>

namespace netUtils::xml {

using Element = tinyxml2::XMLElement;

/**
 * What a camera text may cost the XML library. It compares each new attribute of an element with
 * every earlier one, and its tree takes many times the text for small nodes: a text beyond these
 * bounds is refused before it is parsed. The camera's documents carry a handful of attributes on
 * an element and a few dozen nodes.
 */
constexpr size_t kMaxAttributesPerElement = 256;
/**
 * Nodes of one document: elements, texts, comments, declarations and the like, and attributes.
 * The attributes of end tags, which the library reads and drops with their tag, have a count of
 * their own under the same bound.
 */
constexpr size_t kMaxNodes = 65536;
/**
 * Bytes that the library's reading of character references may search, per byte of the text. It
 * resolves a value's references when the value is first read, a duplicate attribute's while it
 * parses, and for each "&#" it searches for the next ";" up to the end of the value: a text of
 * "&#" never closed costs the square of its length. References that cameras send ("&#233;",
 * "&#x4E2D;") search a few bytes each.
 */
constexpr size_t kMaxReferenceSearchPerByte = 8;

/** What the markup of a text makes, read as the XML library reads it. */
struct MarkupSize
{
    size_t nodes = 0; //< Of the tree: attributes included.
    size_t endTagAttributes = 0; //< Read with the end tags, then dropped: in no tree.
    size_t mostAttributes = 0; //< The most that one tag carries, an end tag's too.
    /**
     * For every "&#" in a text or an attribute value, the bytes from it to the next ";" of that
     * value or to the value's end: at most what the library's searches read.
     */
    size_t referenceSearch = 0;
    size_t bytes = 0; //< Of the text counted.
};

/** The UTF-8 byte order mark, which a camera may put before its document. */
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

/** Whether the markup costs more than a camera text may. */
bool passesABound(const MarkupSize& size);

/**
 * The markup's size, counted in one pass as far as the XML library reads: up to an end tag
 * outside every element, where it stops. The count also stops once a bound is passed: a result
 * over a bound says only that it is passed.
 */
MarkupSize measureMarkup(std::string_view text);

/** What is known of a text's markup before it is parsed. */
struct MarkupVerdict
{
    std::string refusal; //< Why the text is refused ("more than ..."); empty if it is not.
    /** Nodes that its tree can hold at most, from its markup bytes; 0 for a refused text. */
    size_t nodesAtMost = 0;
};

/**
 * Judges the text in a fast pass over its bytes, and counts its markup only where the bytes
 * alone could pass a bound.
 */
MarkupVerdict judgeMarkup(std::string_view text);

/** Why the text is refused before parsing ("more than ... on one element"); empty if it is not. */
std::string markupRefusal(std::string_view text);

/**
 * A document text opened once for every parser that reads it. The text is parsed at the first
 * open() only; every open() gives the root, or writes the failure lines (as a parser that opened
 * the text itself would) and gives null. The text must outlive the object.
 */
class Document
{
public:
    explicit Document(std::string_view input);
    /**
     * Parses into `parser`, whose memory pools a caller that parses many documents keeps from one
     * to the next; the tree lives until the parser's next parse.
     */
    Document(std::string_view input, tinyxml2::XMLDocument& parser);

    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    /** The root; null when the text does not parse, is refused or has no element. */
    const Element* open();

    /** The text as it is parsed: the input without what preprocessing drops. */
    std::string_view parsedText() const { return m_input.substr(m_offset); }

    /**
     * At most how many nodes the parse made, from the text's markup bytes; 0 when the text was
     * not parsed (refused, or never opened).
     */
    size_t nodesAtMost() const { return m_nodesAtMost; }

private:
    std::string_view m_input;
    size_t m_offset = 0;
    std::optional<tinyxml2::XMLDocument> m_ownParser;
    tinyxml2::XMLDocument& m_document;
    bool m_parsed = false;
    bool m_failed = false;
    std::string m_refusal; //< Why the text was not handed to the parser; empty if it was.
    size_t m_nodesAtMost = 0;
    const Element* m_root = nullptr;
};

/** The first child element of that exact name; null when `parent` is null or has none. */
inline const Element* child(const Element* parent, const char* name)
{
    return parent ? parent->FirstChildElement(name) : nullptr;
}

/** The child `name`, or only when there is none the child `fallbackName`. */
inline const Element* child(const Element* parent, const char* name, const char* fallbackName)
{
    const Element* found = child(parent, name);
    return found ? found : child(parent, fallbackName);
}

/**
 * For each name, the first child element of that exact name, as child() finds it, found in one
 * walk over the children; null for a name without one (all null when `parent` is null).
 */
template<size_t N>
std::array<const Element*, N> children(const Element* parent, const char* const (&names)[N])
{
    std::array<const Element*, N> found{};
    if (!parent)
        return found;
    size_t missing = N;
    for (const Element* element = parent->FirstChildElement(); element && missing > 0;
        element = element->NextSiblingElement())
    {
        const char* const name = element->Value();
        for (size_t i = 0; i < N; ++i)
        {
            if (!found[i] && std::strcmp(name, names[i]) == 0)
            {
                found[i] = element;
                --missing;
                break;
            }
        }
    }
    return found;
}

/** The element's text; null when the element is missing or has no text. */
inline const char* textOf(const Element* element)
{
    return element ? element->GetText() : nullptr;
}

/**
 * Conversions with the results of std::stoi, std::stoll and std::stof on the text (white space,
 * signs, trailing text, range and float forms alike): nothing where those would throw.
 */
std::optional<int32_t> toInt(const char* text);
std::optional<int64_t> toInt64(const char* text);
std::optional<float> toFloat(const char* text);

/**
 * The attribute as tinyxml2's IntAttribute reads it, `fallback` when it is missing or does not
 * read; a value of plain digits is read without the library's sscanf, which reads it the same.
 */
int32_t intAttribute(const Element* element, const char* name, int32_t fallback);

/** True for the texts "true" and "1" only. */
bool isTrue(const char* text);

// Readers of one field: the field changes only when the element has a text that reads.
void readInt(const Element* element, int32_t& field);
/** As readInt, but a text that does not read gives `fallback`; no text leaves the field. */
void readInt(const Element* element, int32_t& field, int32_t fallback);
void readInt64(const Element* element, int64_t& field);
void readFloat(const Element* element, float& field);
void readText(const Element* element, std::string& field);
/** Sets the flag from the text when the element has one. */
void readFlag(const Element* element, bool& field);

/** Calls `visit` for every child element named "item" of `list`, in document order. */
template<typename Visit>
void forEachItem(const Element* list, Visit&& visit)
{
    if (!list)
        return;
    for (const Element* item = list->FirstChildElement("item"); item;
        item = item->NextSiblingElement("item"))
    {
        if (!visit(item))
            return;
    }
}

/**
 * The channel test of the pushed documents: a root child "channelId" with text must read
 * as `channel`; without one anything passes. `readChannel` receives the value read.
 */
bool channelMatches(const Element* root, int channel, int32_t* readChannel = nullptr);

} // namespace netUtils::xml
