#pragma once

// Camera texts that are cheap to send and costly to parse (many attributes on one element, or
// many nodes), and what the XML library's tree of a text holds.

#include <algorithm>
#include <cstddef>
#include <string>

#include <tinyxml2.h>

#include "Network/xml_reading.h"

namespace test {

inline std::string repeated(const std::string& piece, size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

/** ` a0="value" a1="value" ...`: `count` attributes of distinct names. */
inline std::string attributes(size_t count, const std::string& value = "")
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"" + value + "\"";
    return text;
}

/** What the library's tree holds below `parent`: nodes, attributes counted as nodes. */
inline netUtils::xml::MarkupSize treeSize(const tinyxml2::XMLNode* parent)
{
    netUtils::xml::MarkupSize size;
    for (const tinyxml2::XMLNode* node = parent->FirstChild(); node; node = node->NextSibling())
    {
        ++size.nodes;
        if (const tinyxml2::XMLElement* element = node->ToElement())
        {
            size_t attributes = 0;
            for (const auto* a = element->FirstAttribute(); a; a = a->Next())
                ++attributes;
            size.nodes += attributes;
            size.mostAttributes = std::max(size.mostAttributes, attributes);
        }
        const netUtils::xml::MarkupSize below = treeSize(node);
        size.nodes += below.nodes;
        size.mostAttributes = std::max(size.mostAttributes, below.mostAttributes);
    }
    return size;
}

} // namespace test
