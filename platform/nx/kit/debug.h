#pragma once

#include <functional>
#include <ostream>
#include <sstream>
#include <string>

namespace nx::kit::debug {

/**
 * The debug output stream: standard error unless redirected. The same object for the whole
 * process; each write goes to the target current when it is made.
 */
std::ostream& stream();

/** Redirects the debug output (tests); null restores standard error. */
void setStream(std::ostream* stream);

namespace detail {

/** "[" + base name of the file without directory and extension + "] ". */
std::string printPrefix(const char* file);

/** Writes a whole text to a stream in one insertion, serialised with other writers. */
void writeToStream(std::ostream& stream, const std::string& text);

/**
 * One output line: everything inserted is collected in memory and written, followed by
 * the suffix, in a single insertion when the object is destroyed.
 */
class Print
{
public:
    Print(std::ostream& stream, std::string suffix);
    ~Print();

    Print(const Print&) = delete;
    Print& operator=(const Print&) = delete;

    template<typename T>
    Print& operator<<(const T& value)
    {
        m_buffer << value;
        return *this;
    }

private:
    std::ostream& m_stream;
    std::string m_suffix;
    std::ostringstream m_buffer;
};

using PrintFunc = std::function<void(const char* text)>;

/** Reports a failed assertion through printFunc; never stops the process. */
void assertionFailed(const PrintFunc& printFunc, const char* conditionText,
    const std::string& message, const char* file, int line);

} // namespace detail

} // namespace nx::kit::debug
