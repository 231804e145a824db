#include "debug.h"

#include <atomic>
#include <iostream>
#include <mutex>

namespace nx::kit::debug {

namespace {

std::atomic<std::ostream*> g_stream{nullptr};

std::mutex& outputMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::ostream& stream()
{
    std::ostream* redirected = g_stream.load();
    return redirected ? *redirected : std::cerr;
}

void setStream(std::ostream* stream)
{
    std::lock_guard<std::mutex> lock(outputMutex());
    g_stream.store(stream);
}

namespace detail {

std::string printPrefix(const char* file)
{
    std::string name = file ? file : "";
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0)
        name.erase(dot);
    return "[" + name + "] ";
}

void writeToStream(std::ostream& stream, const std::string& text)
{
    std::lock_guard<std::mutex> lock(outputMutex());
    stream << text;
    stream.flush();
}

Print::Print(std::ostream& stream, std::string suffix):
    m_stream(stream), m_suffix(std::move(suffix))
{
}

Print::~Print()
{
    try
    {
        writeToStream(m_stream, m_buffer.str() + m_suffix);
    }
    catch (...)
    {
        // Output is best effort: a failed log line must not take the host down.
    }
}

void assertionFailed(const PrintFunc& printFunc, const char* conditionText,
    const std::string& message, const char* file, int line)
{
    std::string text = std::string(">>> ASSERTION FAILED: ") + file + ":" + std::to_string(line)
        + " (" + conditionText + ")";
    if (!message.empty())
        text += " " + message;
    if (printFunc)
        printFunc(text.c_str());
}

} // namespace detail

} // namespace nx::kit::debug
