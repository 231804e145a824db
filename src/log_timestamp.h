#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string>

namespace nx::vms_server_plugins::analytics::Vigrel {

/** Local time as "YYYY-MM-DD hh:mm:ss.mmm"; the milliseconds are cut, never rounded. */
inline std::string logTimestamp(const std::chrono::system_clock::time_point& t)
{
    const int64_t nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
    const int64_t milliseconds = (nanoseconds / 1000000) % 1000;

    std::tm local{};
    localtime_r(&seconds, &local);

    std::ostringstream out;
    out << std::put_time(&local, "%Y-%m-%d %H:%M:%S") << '.' << std::setw(3)
        << std::setfill('0') << milliseconds;
    return out.str();
}

} // namespace nx::vms_server_plugins::analytics::Vigrel
