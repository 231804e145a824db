/*
 * Escapes camera text byte by byte for a log line, so that line breaks, other C0 controls, DEL and
 * UTF-8 C1 controls show as visible escapes.
 */
#include "log_escape.h"

namespace nx::vms_server_plugins::analytics::Vigrel {

std::string escapeForLog(const std::string& text)
{
    static const char kHexDigits[] = "0123456789abcdef";
    constexpr unsigned char kDelete = 0x7F;
    // A C1 control in UTF-8: this lead byte, then 0x80 to 0x9F (U+0080 to U+009F).
    constexpr unsigned char kC1Lead = 0xC2;
    constexpr unsigned char kC1First = 0x80;
    constexpr unsigned char kC1Last = 0x9F;
    std::string safe;
    safe.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        const unsigned char next =
            i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == kC1Lead && next >= kC1First && next <= kC1Last)
        {
            const char escape[] = {'\\', 'u', '0', '0', kHexDigits[next >> 4],
                kHexDigits[next & 0x0F]};
            safe.append(escape, sizeof(escape));
            ++i;
        }
        else if ((byte >= 0x20 && byte != kDelete) || c == '\t')
        {
            safe += c;
        }
        else if (c == '\n')
        {
            safe += "\\n";
        }
        else if (c == '\r')
        {
            safe += "\\r";
        }
        else
        {
            // Only bytes below 0x20 (other than tab, line feed and carriage return) and DEL reach
            // this branch; for example, 0x1B becomes \x1b.
            const char escape[] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
            safe.append(escape, sizeof(escape));
        }
    }
    return safe;
}

} // namespace nx::vms_server_plugins::analytics::Vigrel
