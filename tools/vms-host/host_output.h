#pragma once

// Where vms-host's records go: one JSON object per line (the contract that tests rely on), or a
// readable summary of the same records. Safe to call from any thread; each record is written
// and flushed whole.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace vmshost {

using Json = nlohmann::ordered_json;

class Output
{
public:
    explicit Output(std::FILE* file): m_file(file) {}
    virtual ~Output() = default;

    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    /** Writes one record; never throws. */
    void write(const Json& record);

    /** What comes before the first record: the readable form opens with its key. */
    void writeOpening();

    /**
     * A line about a camera that is no record of the plugin's (e.g. it has given nothing yet):
     * on standard error after "vms-host: " beside the JSON lines, among the lines of the
     * readable form.
     */
    virtual void notice(const std::string& deviceId, const std::string& text);

    /** False once a write failed (e.g. the reader of a pipe went away). */
    bool isWritable() const;

protected:
    /** The text of a record, ending with a line feed. */
    virtual std::string format(const Json& record) const = 0;
    virtual std::string opening() const { return ""; }

    /** Writes and flushes the text whole, unless a write failed before. */
    void writeText(const std::string& text);

private:
    std::FILE* const m_file;
    mutable std::mutex m_mutex;
    bool m_writable = true;
};

/** The key to the readable form's notation, as --help and the form's opening show it. */
extern const char* const kPrettyKey;

/** Compact JSON text; texts that are not UTF-8 get replacement characters. */
std::string compactJson(const Json& value);

std::unique_ptr<Output> makeJsonLinesOutput(std::FILE* file);
std::unique_ptr<Output> makePrettyOutput(std::FILE* file);

} // namespace vmshost
