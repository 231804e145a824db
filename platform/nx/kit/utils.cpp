/*
 * Renders text as a double-quoted C-style literal. Quotes, backslashes and named control
 * characters get letter escapes, other control bytes and DEL get three octal digits, and every
 * other byte, including those at or above 0x80, is copied unchanged.
 */
#include "utils.h"

#include <cstdio>

namespace nx::kit::utils {

std::string toString(const std::string& text)
{
    std::string result = "\"";
    for (const char c: text)
    {
        switch (c)
        {
            case '"': result += "\\\""; break;
            case '\\': result += "\\\\"; break;
            case '\n': result += "\\n"; break;
            case '\r': result += "\\r"; break;
            case '\t': result += "\\t"; break;
            case '\a': result += "\\a"; break;
            case '\b': result += "\\b"; break;
            case '\f': result += "\\f"; break;
            case '\v': result += "\\v"; break;
            default:
            {
                // Without the cast, bytes at or above 0x80 would be negative where char is signed
                // and would all fall into the octal branch.
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7F)
                {
                    // Three octal digits: unlike "\x", the escape cannot swallow a
                    // following character, so the rendering reads back as C unambiguously.
                    char escaped[8];
                    // For example, byte 0x01 becomes \001 and 0x7F becomes \177; those four
                    // characters and the terminator fit the buffer.
                    std::snprintf(escaped, sizeof(escaped), "\\%03o", byte);
                    result += escaped;
                }
                else
                {
                    result += c;
                }
            }
        }
    }
    result += "\"";
    return result;
}

std::string toString(const char* text)
{
    // A null pointer yields the bare word null without quotes, so it can be told apart from the
    // text "null".
    return text ? toString(std::string(text)) : std::string("null");
}

} // namespace nx::kit::utils
