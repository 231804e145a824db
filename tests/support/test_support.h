#pragma once

// Helpers shared by the tests.

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "ini.h"

namespace test {

/**
 * Redirects the plugin's debug output into memory for the lifetime of the object. Writes and
 * reads share one mutex, so a test may read the log while a worker thread writes to it.
 */
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /** Everything written so far. */
    std::string text() const;

    /** Each line without its line feed. */
    std::vector<std::string> lines() const;

    /**
     * The message part of every log line: what follows "<prefix>[<tag>] [<timestamp>] ".
     * A line that lacks this shape is returned whole, prefixed with "!".
     */
    std::vector<std::string> messages() const;

    /** True when some line's message equals `message`. */
    bool contains(const std::string& message) const;

    /** How many lines' messages equal `message`. */
    int count(const std::string& message) const;

    void clear();

private:
    class LockedBuffer: public std::streambuf
    {
    public:
        std::string text() const;
        void clear();

    protected:
        std::streamsize xsputn(const char* text, std::streamsize size) override;
        int_type overflow(int_type c) override;

    private:
        mutable std::mutex m_mutex;
        std::string m_text;
    };

    LockedBuffer m_buffer;
    std::ostream m_stream{&m_buffer};
};

/** Splits a log line into prefix, tag, timestamp and message; false when it lacks the shape. */
bool splitLogLine(const std::string& line, std::string* prefix, std::string* tag,
    std::string* timestamp, std::string* message);

/** Sets a switch of ini() for the lifetime of the object (tests only). */
class ScopedSwitch
{
public:
    ScopedSwitch(const bool& iniSwitch, bool value);
    ~ScopedSwitch();

private:
    bool& m_switch;
    bool m_saved;
};

/** Turns diagnostic output on or off for the lifetime of the object. */
class ScopedEnableOutput: public ScopedSwitch
{
public:
    explicit ScopedEnableOutput(bool value):
        ScopedSwitch(nx::vms_server_plugins::analytics::Vigrel::ini().enableOutput, value)
    {
    }
};

/** A new empty directory, removed with its content at destruction. */
class TempDir
{
public:
    TempDir();
    ~TempDir();

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    void write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

} // namespace test
