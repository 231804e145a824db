/*
 * Implements the shared test helpers: a log capture that points the plugin's debug stream at a
 * mutex-guarded string, a parser for the plugin's log-line shape, a switch that sets an ini() flag
 * and later restores it, and a temporary directory. Every LogCapture read goes through text(),
 * which copies the whole buffer under its lock. So lines(), messages(), contains() and count()
 * each work on a snapshot and split the full log again on every call.
 */
#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nx/kit/debug.h>

namespace test {

LogCapture::LogCapture()
{
    // Both members are built before this body runs, so the stream handed over already writes into
    // m_buffer.
    nx::kit::debug::setStream(&m_stream);
}

LogCapture::~LogCapture()
{
    // Detached first, so no log write reaches the stream or buffer while they are being destroyed
    // after this body.
    nx::kit::debug::setStream(nullptr);
    // A failed test shows what the plugin logged meanwhile: a flaky run can then be read.
    const auto* const test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test && test->result()->Failed())
        std::cerr << "--- log captured during the failed test:\n" << text() << "--- end of log\n";
}

std::string LogCapture::LockedBuffer::text() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

void LogCapture::LockedBuffer::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.clear();
}

std::streamsize LogCapture::LockedBuffer::xsputn(const char* text, std::streamsize size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.append(text, static_cast<size_t>(size));
    return size;
}

// Receives the single characters that xsputn() does not get. EOF is never stored, and not_eof()
// tells the stream that the write succeeded.
LogCapture::LockedBuffer::int_type LogCapture::LockedBuffer::overflow(int_type c)
{
    if (!traits_type::eq_int_type(c, traits_type::eof()))
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text += traits_type::to_char_type(c);
    }
    return traits_type::not_eof(c);
}

std::string LogCapture::text() const
{
    return m_buffer.text();
}

std::vector<std::string> LogCapture::lines() const
{
    std::vector<std::string> result;
    std::istringstream in(text());
    std::string line;
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

std::vector<std::string> LogCapture::messages() const
{
    std::vector<std::string> result;
    for (const auto& line: lines())
    {
        std::string message;
        // A line that does not split is kept with a leading "!", so count() of a plain message
        // never matches it.
        if (splitLogLine(line, nullptr, nullptr, nullptr, &message))
            result.push_back(message);
        else
            result.push_back("!" + line);
    }
    return result;
}

bool LogCapture::contains(const std::string& message) const
{
    return count(message) > 0;
}

int LogCapture::count(const std::string& message) const
{
    int n = 0;
    for (const auto& m: messages())
        n += m == message ? 1 : 0;
    return n;
}

void LogCapture::clear()
{
    m_buffer.clear();
}

bool splitLogLine(const std::string& line, std::string* prefix, std::string* tag,
    std::string* timestamp, std::string* message)
{
    // "[file] [tag] [YYYY-MM-DD hh:mm:ss.mmm] message"
    if (line.empty() || line[0] != '[')
        return false;
    const auto prefixEnd = line.find("] [");
    if (prefixEnd == std::string::npos)
        return false;
    const auto tagStart = prefixEnd + 3;
    // The tag may itself contain "] [" only in pathological cases; the timestamp is fixed.
    const auto stampStart = line.find("] [", tagStart);
    if (stampStart == std::string::npos)
        return false;
    const auto stampBegin = stampStart + 3;
    // The timestamp has a fixed 23 characters and must be followed by "] ". If the second "] [" is
    // at index 6, the timestamp spans 9 to 31, "] " must sit at 32, and the message starts at 34.
    if (line.size() < stampBegin + 23 + 2 || line.compare(stampBegin + 23, 2, "] ") != 0)
        return false;
    if (prefix)
        *prefix = line.substr(0, prefixEnd + 2);
    if (tag)
        *tag = line.substr(tagStart, stampStart - tagStart);
    if (timestamp)
        *timestamp = line.substr(stampBegin, 23);
    if (message)
        *message = line.substr(stampBegin + 25);
    return true;
}

// The switch is const to its readers, and the cast lets a test write it. Each destructor restores
// its own saved value, so nested switches on one flag unwind correctly only in reverse order.
ScopedSwitch::ScopedSwitch(const bool& iniSwitch, bool value):
    m_switch(const_cast<bool&>(iniSwitch)), m_saved(iniSwitch)
{
    m_switch = value;
}

ScopedSwitch::~ScopedSwitch()
{
    m_switch = m_saved;
}

TempDir::TempDir()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "qarc-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so afterwards pattern holds the path of the
    // created directory.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

void TempDir::write(const std::string& name, const std::string& content) const
{
    std::ofstream out(file(name), std::ios::binary);
    out << content;
}

} // namespace test
