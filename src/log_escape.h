#pragma once

// Apart from the log lines themselves, so that vms-host writes camera texts by the same rule.

#include <string>

namespace nx::vms_server_plugins::analytics::Vigrel {

/**
 * Text that came from the camera, fit for a log line: every control character below 0x20 but
 * the tab is written escaped ("\n", "\r", others as "\x" and two hexadecimal digits), and so
 * are DEL ("\x7f") and the C1 controls U+0080 to U+009F in UTF-8 ("\u0080" to "\u009f"), so
 * that a camera cannot end a line and forge the next one, nor send a terminal a control
 * sequence. Every other byte stays as it is, valid UTF-8 or not.
 */
std::string escapeForLog(const std::string& text);

} // namespace nx::vms_server_plugins::analytics::Vigrel
