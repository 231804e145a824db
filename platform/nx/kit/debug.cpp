#include "debug.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <new>

namespace nx::kit::debug {

namespace {

std::atomic<std::ostream*> g_stream{nullptr};

std::mutex& outputMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::ostream& currentTarget()
{
    std::ostream* redirected = g_stream.load();
    return redirected ? *redirected : std::cerr;
}

/**
 * The buffer behind stream(): it hands every write to the target current at that moment,
 * so a writer that took stream() before a redirection ended never reaches a destroyed
 * stream. It always reports success, so that a failing target cannot leave stream()
 * itself in a failed state.
 */
class ForwardingBuffer: public std::streambuf
{
protected:
    std::streamsize xsputn(const char* text, std::streamsize size) override
    {
        currentTarget().write(text, size);
        return size;
    }

    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            currentTarget().put(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

    int sync() override
    {
        currentTarget().flush();
        return 0;
    }
};

} // namespace

std::ostream& stream()
{
    // Built in static storage and never destroyed: threads may still log while the process
    // exits, and an unloaded library leaves nothing behind on the heap.
    alignas(ForwardingBuffer) static unsigned char bufferStorage[sizeof(ForwardingBuffer)];
    alignas(std::ostream) static unsigned char streamStorage[sizeof(std::ostream)];
    static std::ostream* const forwarding =
        new (streamStorage) std::ostream(new (bufferStorage) ForwardingBuffer());
    return *forwarding;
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
