#pragma once

// Where vms-host's records go: one JSON object per line (the contract that tests rely on), or a
// readable summary of the same records. Safe to call from any thread; each record is written
// whole. Records are gathered and written in one piece by flush(): hundreds of cameras give
// thousands of records a second, and a write of its own for each would cost more than the
// plugin's work on them.

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace nx::sdk::analytics { class IMetadataPacket; }

namespace vmshost {

using Json = nlohmann::ordered_json;

class Output
{
public:
    explicit Output(std::FILE* file): m_file(file) {}
    virtual ~Output(); //< Flushes.

    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    /** Adds one record to what the next flush() writes; never throws. */
    void write(const Json& record);

    /**
     * Adds the record of an object or event packet; false (nothing written) for a packet of
     * neither kind. Throws what reading the packet throws (e.g. std::bad_alloc).
     */
    bool writeMetadata(const std::string& deviceId,
        const nx::sdk::analytics::IMetadataPacket* packet);

    /** Writes the records gathered so far and flushes the file. */
    void flush();

    /** What comes before the first record, flushed: the readable form opens with its key. */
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
    /** Appends the text of a packet's record; false for a packet of neither kind. */
    virtual bool formatMetadata(const std::string& deviceId,
        const nx::sdk::analytics::IMetadataPacket* packet, std::string* text) const;
    virtual std::string opening() const { return ""; }

    /** Adds the text whole to what the next flush() writes, unless a write failed before. */
    void writeText(const std::string& text);

private:
    std::FILE* const m_file;
    std::mutex m_pendingMutex;
    std::string m_pending; //< Whole records not written yet.
    /** Held while writing: the callers of write() never wait for the file. */
    std::mutex m_fileMutex;
    std::string m_writing; //< What flush() is writing; guarded by m_fileMutex.
    std::atomic<bool> m_writable{true};
};

/** The key to the readable form's notation, as --help and the form's opening show it. */
extern const char* const kPrettyKey;

/** Compact JSON text; texts that are not UTF-8 get replacement characters. */
std::string compactJson(const Json& value);

std::unique_ptr<Output> makeJsonLinesOutput(std::FILE* file);
std::unique_ptr<Output> makePrettyOutput(std::FILE* file);

} // namespace vmshost
