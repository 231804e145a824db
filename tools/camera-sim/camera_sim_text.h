#pragma once

// Small text helpers shared by the simulator's sources.

#include <string>

namespace camsim {

inline bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace camsim
