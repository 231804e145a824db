#pragma once

#include <string>

namespace nx::vms_server_plugins::analytics::Vigrel {

/** A text the host hands over as a C string; a host may give a null pointer, read as empty. */
inline std::string hostText(const char* text)
{
    return text ? std::string(text) : std::string();
}

} // namespace nx::vms_server_plugins::analytics::Vigrel
