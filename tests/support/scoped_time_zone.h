#pragma once

// Sets the process's time zone (TZ) for the lifetime of the object, then restores it.

#include <ctime>
#include <optional>

#include "scoped_environment.h"

namespace test {

class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        m_zone.emplace("TZ", zone);
        tzset();
    }

    ~ScopedTimeZone()
    {
        m_zone.reset();
        tzset();
    }

    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnvironmentVariable> m_zone;
};

} // namespace test
