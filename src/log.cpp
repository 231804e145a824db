#include "log.h"

#include <chrono>

#include "log_timestamp.h"

namespace nx::vms_server_plugins::analytics::Vigrel {

void writeLogLine(const std::string& printPrefix, const std::string& tag,
    const std::string& message)
{
    nx::kit::debug::detail::Print(nx::kit::debug::stream(), "\n")
        << printPrefix << "[" << tag << "] ["
        << logTimestamp(std::chrono::system_clock::now()) << "] " << message;
}

std::string escapeForLog(const std::string& text)
{
    static const char kHexDigits[] = "0123456789abcdef";
    std::string safe;
    safe.reserve(text.size());
    for (const char c: text)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 || c == '\t')
            safe += c;
        else if (c == '\n')
            safe += "\\n";
        else if (c == '\r')
            safe += "\\r";
        else
        {
            const char escape[] = {'\\', 'x', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
            safe.append(escape, sizeof(escape));
        }
    }
    return safe;
}

} // namespace nx::vms_server_plugins::analytics::Vigrel
