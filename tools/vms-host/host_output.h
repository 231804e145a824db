#pragma once

// Where vms-host's records go: one JSON object per line (the contract that tests rely on), or a
// readable summary of the same records. Safe to call from any thread; each record is written
// whole. Records are gathered and written together after flush(): hundreds of cameras give
// thousands of records a second, and a write of its own for each would cost more than the
// plugin's work on them.
//
// The writes happen on a thread of the output's own, with write(2) on the descriptor, never
// through stdio (a log line of the plugin on std::cerr flushes std::cout, and stdout with it):
// neither the plugin's threads nor the host's, which handles the signals and the duration, ever
// wait for a reader that has stopped reading. What such a reader has not taken yet is held, up
// to a limit.

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace nx::sdk::analytics { class IMetadataPacket; }

namespace vmshost {

using Json = nlohmann::ordered_json;

/** The bytes of records held for a reader that does not keep up, unless told otherwise. */
constexpr size_t kDefaultOutputHoldLimit = 64 * 1024 * 1024;

/**
 * How long the output waits for its reader to take what is held for it, in all its waits
 * together, unless told otherwise.
 */
constexpr std::chrono::milliseconds kDefaultReaderGrace{5000};

/**
 * Interrupts the output's thread of writing where the end finds it waiting for a reader that
 * takes nothing, so that it counts off exactly what it wrote. The output handles it with a
 * handler that does nothing; every other thread should block it, so that one sent to the
 * process interrupts none of theirs.
 */
constexpr int kWriteInterruptSignal = SIGUSR1;

/** The name of the output's thread of writing, as `ps -L` and `top -H` show it. */
constexpr const char* kWriterThreadName = "vms-host output";

/** The records that an output did not write, as finish() counts them. */
struct RecordsNotWritten
{
    uint64_t pastLimit = 0; //< Came while the limit's worth was held: not kept.
    uint64_t held = 0; //< Still held when the output ended.
    /**
     * The errno of a write that failed other than for a reader that went away (which is no
     * failure): from then on nothing is written, and what comes is held until the end. 0: none.
     */
    int writeError = 0;

    uint64_t total() const { return pastLimit + held; }
};

class Output
{
public:
    /**
     * Writes to the descriptor (which it does not close), holding at most `holdLimit` bytes of
     * records for a reader that does not keep up, and waiting for it `readerGrace` in all.
     * Starts its thread of writing at once.
     */
    Output(int descriptor, size_t holdLimit,
        std::chrono::milliseconds readerGrace = kDefaultReaderGrace);
    virtual ~Output(); //< finish(), unless it was called.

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

    /**
     * Hands the records gathered so far to the thread of writing, which writes them in one
     * piece as the reader takes them. Never waits for the reader.
     */
    void flush();

    /**
     * Waits until what was flushed is written, the output failed, `wait` has passed or the
     * reader's grace is used up, and takes from the grace what it waited: a reader that keeps
     * up loses none of it, one that takes nothing has it once, whatever waits for it. False
     * when records are still held. What was not flushed is not written.
     */
    bool waitUntilWritten(std::chrono::milliseconds wait = std::chrono::milliseconds::max());

    /** What is left of the reader's grace. */
    std::chrono::milliseconds readerGraceLeft() const;

    /**
     * Flushes, waits as waitUntilWritten() does, then ends the output: what is still held is
     * not written, nor anything that comes later. The records not written, but for those that
     * a reader that went away left (it wants no more); with the error of a write that failed
     * otherwise.
     */
    RecordsNotWritten finish();

    /** What comes before the first record, flushed: the readable form opens with its key. */
    void writeOpening();

    /**
     * A line about a camera that is no record of the plugin's (e.g. it has given nothing yet):
     * on standard error after "vms-host: " beside the JSON lines, among the lines of the
     * readable form.
     */
    virtual void notice(const std::string& deviceId, const std::string& text);

    /** False once a write failed: the reader of a pipe went away, or another error. */
    bool isWritable() const;

protected:
    /** The text of a record, ending with a line feed. */
    virtual std::string format(const Json& record) const = 0;
    /** Appends the text of a packet's record; false for a packet of neither kind. */
    virtual bool formatMetadata(const std::string& deviceId,
        const nx::sdk::analytics::IMetadataPacket* packet, std::string* text) const;
    virtual std::string opening() const { return ""; }

    /**
     * Adds the text, one record, whole to what the next flush() writes, unless the reader went
     * away; counted and not kept when the limit's worth is held already.
     */
    void writeText(const std::string& text);

private:
    struct Held; //< Shared with the thread of writing, which may outlive the output.

    static void writeHeld(const std::shared_ptr<Held>& held);

    const std::shared_ptr<Held> m_held;
    std::thread m_writer;
    bool m_finished = false;
};

/** The key to the readable form's notation, as --help and the form's opening show it. */
extern const char* const kPrettyKey;

/** Compact JSON text; texts that are not UTF-8 get replacement characters. */
std::string compactJson(const Json& value);

std::unique_ptr<Output> makeJsonLinesOutput(int descriptor,
    size_t holdLimit = kDefaultOutputHoldLimit,
    std::chrono::milliseconds readerGrace = kDefaultReaderGrace);
std::unique_ptr<Output> makePrettyOutput(int descriptor,
    size_t holdLimit = kDefaultOutputHoldLimit,
    std::chrono::milliseconds readerGrace = kDefaultReaderGrace);

} // namespace vmshost
