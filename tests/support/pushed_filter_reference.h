#pragma once

// The image filter written the plain way, editing a copy in place pass by pass: the yardstick
// that the tests and the fuzzer compare netUtils::filterBase64Nodes with.

#include <string>
#include <string_view>

#include "Network/netUtils.h"

namespace test {

inline std::string referenceFilterBase64Nodes(const std::string& xml)
{
    static const std::string kMarker = "[BASE64_DATA]";
    std::string text = xml;
    for (const std::string tag: {"sourceBase64Data", "targetBase64Data", "Base64Data"})
    {
        size_t offset = 0;
        for (;;)
        {
            const size_t start = text.find("<" + tag, offset);
            if (start == std::string::npos)
                break;
            const size_t openEnd = text.find('>', start);
            if (openEnd == std::string::npos)
                break;
            if (text[openEnd - 1] == '/') //< Self-closing: no payload.
            {
                offset = openEnd + 1;
                continue;
            }
            const size_t close = text.find("</" + tag + ">", openEnd);
            if (close == std::string::npos)
                break;
            text.replace(openEnd + 1, close - openEnd - 1, kMarker);
            offset = openEnd + 1 + kMarker.size();
        }
    }
    return text;
}

/**
 * The in-place filter on `document` followed by bytes of the next one, as the stream's buffer
 * holds it: "" when the result is `expected`, the next bytes stay and the result stands in the
 * text (where it fits there) or in the spare string; else what went wrong.
 */
inline std::string checkFilterInPlace(const std::string& document, const std::string& expected)
{
    static const std::string kNext = "<next>";
    std::string buffer = document + kNext;
    std::string spare;
    const std::string_view filtered =
        netUtils::filterBase64NodesInPlace(buffer.data(), document.size(), spare);
    if (filtered != expected)
        return "the result differs: " + std::string(filtered);
    if (buffer.compare(document.size(), std::string::npos, kNext) != 0)
        return "the bytes after the document changed";
    const bool inText = filtered.data() == buffer.data();
    if (!inText && filtered.data() != spare.data())
        return "the result stands neither in the text nor in the spare string";
    if (inText && expected.size() > document.size())
        return "a longer result stands in the text";
    return "";
}

} // namespace test
