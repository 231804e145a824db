/*
 * Builds one log line from the source file's prefix, a tag, the current local time and the
 * message, and writes it to the debug stream.
 */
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

} // namespace nx::vms_server_plugins::analytics::Vigrel
