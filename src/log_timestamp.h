#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

namespace nx::vms_server_plugins::analytics::Vigrel {

/** Local time as "YYYY-MM-DD hh:mm:ss.mmm"; the milliseconds are cut, never rounded. */
inline std::string logTimestamp(const std::chrono::system_clock::time_point& t)
{
    constexpr int64_t kNanosecondsPerSecond = 1000000000;
    constexpr int64_t kNanosecondsPerMillisecond = 1000000;

    const int64_t nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    int64_t wholeSeconds = nanoseconds / kNanosecondsPerSecond;
    int64_t nanosecondsIntoSecond = nanoseconds % kNanosecondsPerSecond;
    if (nanosecondsIntoSecond < 0)
    {
        // Before the epoch the division rounds up; step back one second so that the text
        // still shows the clock face of that instant with three digits.
        nanosecondsIntoSecond += kNanosecondsPerSecond;
        --wholeSeconds;
    }
    const std::time_t seconds = static_cast<std::time_t>(wholeSeconds);
    const int64_t milliseconds = nanosecondsIntoSecond / kNanosecondsPerMillisecond;

    std::tm local{};
    localtime_r(&seconds, &local);

    std::ostringstream out;
    out.imbue(std::locale::classic()); //< The host's locale must not change the digits.
    out << std::put_time(&local, "%Y-%m-%d %H:%M:%S") << '.' << std::setw(3)
        << std::setfill('0') << milliseconds;
    return out.str();
}

} // namespace nx::vms_server_plugins::analytics::Vigrel
