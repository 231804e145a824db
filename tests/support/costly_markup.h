#pragma once

// Camera texts that are cheap to send and costly to parse: many attributes on one element, or
// many nodes.

#include <cstddef>
#include <string>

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

} // namespace test
