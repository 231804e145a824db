#pragma once

// Camera texts that are cheap to send and costly to parse (many attributes on one element, or
// many nodes), and what the XML library makes and reads of a text.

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

/** Adds what the library's tree holds below `parent`: nodes, attributes counted as nodes. */
inline void addTree(
    const tinyxml2::XMLNode* parent, netUtils::xml::MarkupSize& size, size_t& attributes)
{
    for (const tinyxml2::XMLNode* node = parent->FirstChild(); node; node = node->NextSibling())
    {
        ++size.nodes;
        if (const tinyxml2::XMLElement* element = node->ToElement())
        {
            size_t own = 0;
            for (const auto* a = element->FirstAttribute(); a; a = a->Next())
                ++own;
            size.nodes += own;
            attributes += own;
            size.mostAttributes = std::max(size.mostAttributes, own);
        }
        addTree(node, size, attributes);
    }
}

namespace detail {

// The library counts the attributes it reads, an end tag's too, in a private member of the
// document's attribute pool. An explicit instantiation may name a private member (access is not
// checked there), and the friend that it defines hands out the member's pointer. (So this header
// is included by one source of a program only.)

template<typename Key, typename Key::Member member>
struct Reveal
{
    friend typename Key::Member revealed(Key) { return member; }
};

using AttributePool = tinyxml2::MemPoolT<sizeof(tinyxml2::XMLAttribute)>;

struct AttributePoolKey
{
    using Member = AttributePool tinyxml2::XMLDocument::*;
    friend Member revealed(AttributePoolKey);
};
template struct Reveal<AttributePoolKey, &tinyxml2::XMLDocument::_attributePool>;

struct AllocationsKey
{
    using Member = int AttributePool::*;
    friend Member revealed(AllocationsKey);
};
template struct Reveal<AllocationsKey, &AttributePool::_nAllocs>;

} // namespace detail

/**
 * What the library made and read of a text that it parsed into a new document without an error:
 * its tree, and the attributes of the end tags, which it read and then dropped. (Which tag
 * carried the most of those, it does not tell: `mostAttributes` is the tree's.)
 */
inline netUtils::xml::MarkupSize libraryReading(const tinyxml2::XMLDocument& document)
{
    const detail::AttributePool& pool = document.*revealed(detail::AttributePoolKey());
    const auto attributesRead = static_cast<size_t>(pool.*revealed(detail::AllocationsKey()));
    netUtils::xml::MarkupSize size;
    size_t attributesInTree = 0;
    addTree(&document, size, attributesInTree);
    size.endTagAttributes = attributesRead - attributesInTree;
    return size;
}

} // namespace test
