#pragma once

// The reading rules shared by every parser of camera XML: how a document is opened, how a
// child, a text, a number and a flag are read. A missing element is ordinary data.

#include <cstdint>
#include <optional>
#include <string>

#include <tinyxml2.h>

namespace netUtils::xml {

using Element = tinyxml2::XMLElement;

/**
 * Preprocesses the input, parses it into `document` and returns its root element. On a
 * parse error or a document without elements writes the failure lines and returns null.
 * `preprocessed`, when given, receives the text as it was parsed.
 */
const Element* openDocument(const std::string& input, tinyxml2::XMLDocument& document,
    std::string* preprocessed = nullptr);

/** A document object as every parser needs it: entities resolved, whitespace kept. */
inline tinyxml2::XMLDocument makeDocument()
{
    return tinyxml2::XMLDocument(/*processEntities*/ true, tinyxml2::PRESERVE_WHITESPACE);
}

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

/** The element's text; null when the element is missing or has no text. */
inline const char* textOf(const Element* element)
{
    return element ? element->GetText() : nullptr;
}

/** Conversions as std::stoi, std::stoll and std::stof read: nothing when they fail. */
std::optional<int32_t> toInt(const char* text);
std::optional<int64_t> toInt64(const char* text);
std::optional<float> toFloat(const char* text);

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
