#pragma once

// Sets or removes one environment variable for the lifetime of the object, then restores it.
// Only while no other thread of the process may read the environment.

#include <cstdlib>
#include <string>

namespace test {

class ScopedEnvironmentVariable
{
public:
    /** `value` nullptr: the variable is removed. */
    ScopedEnvironmentVariable(const char* name, const char* value): m_name(name)
    {
        if (const char* saved = std::getenv(name))
        {
            m_wasSet = true;
            m_saved = saved;
        }
        if (value)
            setenv(name, value, /*overwrite*/ 1);
        else
            unsetenv(name);
    }

    ~ScopedEnvironmentVariable()
    {
        if (m_wasSet)
            setenv(m_name.c_str(), m_saved.c_str(), /*overwrite*/ 1);
        else
            unsetenv(m_name.c_str());
    }

    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string m_name;
    bool m_wasSet = false;
    std::string m_saved;
};

} // namespace test
