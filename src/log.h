#pragma once

#include <string>

#include <nx/kit/debug.h>

#include "ini.h"

namespace nx::vms_server_plugins::analytics::Vigrel {

/**
 * Writes "<printPrefix>[<tag>] [<logTimestamp of now>] <message>" and a line feed to the
 * debug output stream in one insertion.
 */
void writeLogLine(const std::string& printPrefix, const std::string& tag,
    const std::string& message);

/**
 * Text that came from the camera, fit for a log line: every control character below 0x20 but
 * the tab is written escaped ("\n", "\r", others as "\x" and two hexadecimal digits), and so
 * are DEL ("\x7f") and the C1 controls U+0080 to U+009F in UTF-8 ("\u0080" to "\u009f"), so
 * that a camera cannot end a line and forge the next one, nor send a terminal a control
 * sequence. Every other byte stays as it is, valid UTF-8 or not.
 */
std::string escapeForLog(const std::string& text);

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
