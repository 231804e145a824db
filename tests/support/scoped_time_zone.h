#pragma once

// Sets the process's time zone (TZ) for the lifetime of the object, then restores it.

#include <cstdlib>
#include <ctime>
#include <string>

namespace test {

class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* saved = std::getenv("TZ"))
        {
            m_hadZone = true;
            m_saved = saved;
        }
        setenv("TZ", zone, /*overwrite*/ 1);
        tzset();
    }

    ~ScopedTimeZone()
    {
        if (m_hadZone)
            setenv("TZ", m_saved.c_str(), /*overwrite*/ 1);
        else
            unsetenv("TZ");
        tzset();
    }

    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_hadZone = false;
    std::string m_saved;
};

} // namespace test
