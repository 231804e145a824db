#pragma once

// The image filter written the plain way, editing a copy in place pass by pass: the yardstick
// that the tests and the fuzzer compare netUtils::filterBase64Nodes with.

#include <string>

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

} // namespace test
