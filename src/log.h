#pragma once

#include <string>

#include <nx/kit/debug.h>

#include "ini.h"
#include "log_escape.h"

namespace nx::vms_server_plugins::analytics::Vigrel {

/**
 * Writes "<printPrefix>[<tag>] [<logTimestamp of now>] <message>" and a line feed to the
 * debug output stream in one insertion.
 */
void writeLogLine(const std::string& printPrefix, const std::string& tag,
    const std::string& message);

} // namespace nx::vms_server_plugins::analytics::Vigrel

/** A log line of this source file; always written. */
#define VIGREL_LOG(tag, message) \
    do { \
        static const std::string vigrelPrintPrefix_ = \
            ::nx::kit::debug::detail::printPrefix(__FILE__); \
        ::nx::vms_server_plugins::analytics::Vigrel::writeLogLine( \
            vigrelPrintPrefix_, (tag), (message)); \
    } while (0)

/** A diagnostic log line: neither assembled nor written while enableOutput is off. */
#define VIGREL_DEBUG_LOG(tag, message) \
    do { \
        if (::nx::vms_server_plugins::analytics::Vigrel::ini().enableOutput) \
            VIGREL_LOG(tag, message); \
    } while (0)
