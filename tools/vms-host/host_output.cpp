#include "host_output.h"

#include "log_escape.h"
#include "metadata_records.h"

#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

namespace vmshost {

using nx::sdk::analytics::IMetadataPacket;

namespace {

constexpr int kIndent = -1; //< Compact: no line breaks inside a record.
constexpr const char* kOpeningMark = "# ";
constexpr size_t kLinePoints = 2;
constexpr size_t kAreaMinPoints = 3;

/**
 * The most bytes of whole records given to one write: a pipe takes a write of at most PIPE_BUF
 * bytes whole or not at all, so that a reader left with what was written when vms-host ended
 * finds no record cut off (but for a record longer than that, which is written alone).
 */
constexpr size_t kWholeWriteBytes = PIPE_BUF;

/**
 * How often the end of the output sends kWriteInterruptSignal to the thread of writing, and how
 * long it waits after each for that thread to return: one that came just before the write began
 * interrupted nothing, the next one does. A write that none interrupts is left behind.
 */
constexpr int kInterruptTries = 20;
constexpr std::chrono::milliseconds kInterruptWait{50};

void doNothing(int) {}

/**
 * The handler of kWriteInterruptSignal, installed once, without SA_RESTART: a write or a poll
 * that it interrupts returns. False when it could not be installed: then it must not be sent.
 */
bool handleWriteInterrupt()
{
    static const bool handled = []()
    {
        struct sigaction action{};
        action.sa_handler = doNothing;
        sigemptyset(&action.sa_mask);
        return sigaction(kWriteInterruptSignal, &action, nullptr) == 0;
    }();
    return handled;
}

/** Lets kWriteInterruptSignal reach the calling thread, whatever mask it inherited. */
void acceptWriteInterrupt()
{
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, kWriteInterruptSignal);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
}

/** Whole records one after another, and where each ends. */
struct Batch
{
    std::string text;
    std::vector<size_t> ends;

    bool empty() const { return ends.empty(); }

    void add(const std::string& record)
    {
        text += record;
        ends.push_back(text.size());
    }

    /** Moves the records of `later` behind these; both keep their capacity where they can. */
    void take(Batch* later)
    {
        if (empty())
        {
            std::swap(text, later->text);
            std::swap(ends, later->ends);
        }
        else
        {
            const size_t offset = text.size();
            text += later->text;
            for (const size_t end: later->ends)
                ends.push_back(offset + end);
        }
        later->clear();
    }

    void clear()
    {
        text.clear();
        ends.clear();
    }
};

/** What writeAll() wrote, and the errno of the write that failed (0: none). */
struct WriteResult
{
    size_t written = 0;
    int error = 0;
};

/**
 * Writes the bytes, waiting as long as the reader takes, until all are written, `stop` is set
 * (a signal interrupts the wait) or a write fails.
 */
WriteResult writeAll(
    int descriptor, const char* data, size_t size, const std::atomic<bool>& stop)
{
    WriteResult result;
    while (result.written < size && !stop)
    {
        const ssize_t got = ::write(descriptor, data + result.written, size - result.written);
        if (got >= 0)
        {
            result.written += static_cast<size_t>(got);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
        {
            result.error = errno;
            break;
        }
        // A descriptor that came non-blocking from whoever started vms-host: waits as a blocking
        // one would.
        pollfd writable{descriptor, POLLOUT, 0};
        if (poll(&writable, 1, -1) < 0 && errno != EINTR)
        {
            result.error = errno;
            break;
        }
    }
    return result;
}

/**
 * The text with its control characters escaped, as the plugin's log lines write them: a camera
 * text can neither break a record's line nor reach the terminal as a control sequence.
 */
std::string readable(const std::string& text)
{
    return nx::vms_server_plugins::analytics::Vigrel::escapeForLog(text);
}

/** A member's text as the readable form shows it. */
std::string textOf(const Json& object, const char* key)
{
    if (!object.is_object() || !object.contains(key))
        return "";
    const Json& value = object.at(key);
    return readable(value.is_string() ? value.get<std::string>() : compactJson(value));
}

/** The last word of a dotted type id: "nx.base.Person" gives "Person". */
std::string shortType(const std::string& typeId)
{
    const size_t dot = typeId.rfind('.');
    return dot == std::string::npos ? typeId : typeId.substr(dot + 1);
}

std::string join(const std::vector<std::string>& items, const char* separator)
{
    std::string text;
    for (const std::string& item: items)
        text += (text.empty() ? "" : separator) + item;
    return text;
}

std::string fixed(const Json& number)
{
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.2f", number.is_number() ? number.get<double>() : 0.0);
    return buffer;
}

std::string clockNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()
        % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
        local.tm_sec, static_cast<int>(millis));
    return buffer;
}

std::vector<std::string> idsOf(const Json& list, const char* key)
{
    std::vector<std::string> ids;
    if (!list.is_array())
        return ids;
    for (const Json& entry: list)
    {
        if (entry.is_object() && entry.contains(key))
            ids.push_back(shortType(textOf(entry, key)));
    }
    return ids;
}

std::string prettyManifest(const Json& record)
{
    const std::string which = textOf(record, "which");
    const Json& manifest = record.value("manifest", Json());
    if (which == "plugin")
    {
        return "plugin " + textOf(manifest, "name") + " " + textOf(manifest, "version") + " by "
            + textOf(manifest, "vendor") + " (" + textOf(manifest, "id") + ")";
    }
    if (which == "engine")
    {
        const Json library = manifest.value("typeLibrary", Json::object());
        return "engine manifest: event types "
            + join(idsOf(library.value("eventTypes", Json()), "id"), ", ");
    }
    const Json& types = manifest.value("supportedTypes", Json());
    return "agent manifest: object types " + join(idsOf(types, "objectTypeId"), ", ")
        + "; event types " + join(idsOf(types, "eventTypeId"), ", ");
}

std::string prettyObject(const Json& item)
{
    const Json& box = item.value("box", Json::object());
    // The whole track id: two tracks may differ in any of its segments.
    std::string text = shortType(textOf(item, "typeId")) + " " + textOf(item, "trackId")
        + " (" + fixed(box.value("x", Json())) + "," + fixed(box.value("y", Json())) + " "
        + fixed(box.value("width", Json())) + "x" + fixed(box.value("height", Json())) + ")";
    std::vector<std::string> attributes;
    for (const Json& attribute: item.value("attributes", Json::array()))
        attributes.push_back(textOf(attribute, "name") + "=" + textOf(attribute, "value"));
    if (!attributes.empty())
        text += " [" + join(attributes, ", ") + "]";
    return text;
}

/** The description says started or stopped; a star marks the active ones. */
std::string prettyEvent(const Json& item)
{
    return (item.value("isActive", false) ? "*" : "") + textOf(item, "description");
}

std::string prettyItems(const Json& record, const char* what,
    std::string (*describe)(const Json&), const char* separator)
{
    std::vector<std::string> items;
    for (const Json& item: record.value("items", Json::array()))
        items.push_back(describe(item));
    return std::string(what) + ": " + (items.empty() ? "(none)" : join(items, separator));
}

/**
 * A slot the camera did not fill: it reports all four lines and areas, the unused ones as a line
 * of two equal points or an area of fewer than three.
 */
bool isUndrawn(const Json& figure)
{
    const Json points = figure.value("points", Json::array());
    const std::string type = figure.value("type", "");
    if (type == "LineFigure")
        return points.size() == kLinePoints && points[0] == points[1];
    return type == "PolygonFigure" && points.size() < kAreaMinPoints;
}

std::string prettySettingValue(const std::string& name, const Json& value)
{
    if (!value.is_object())
        return readable(compactJson(value));
    const std::string label = textOf(value, "label");
    const std::string shown = value.value("showOnCamera", false) ? "shown" : "hidden";
    std::string text = label == name ? "" : "\"" + label + "\", ";
    if (!value.contains("figure"))
        return text + "no figure yet, " + shown;
    const Json& figure = value.at("figure");
    if (figure.is_object() && isUndrawn(figure))
        return text + "not drawn, " + shown;
    const size_t points = figure.value("points", Json::array()).size();
    text += textOf(figure, "type") + " of " + std::to_string(points) + " points";
    if (figure.contains("direction"))
        text += ", direction " + textOf(figure, "direction");
    return text + ", " + textOf(figure, "color") + ", " + shown;
}

std::string prettySettings(const Json& record)
{
    std::string text = "settings:";
    const Json values = record.value("values", Json::object());
    for (const auto& entry: values.items())
    {
        const std::string name = readable(entry.key());
        text += "\n    " + name + ": " + prettySettingValue(name, entry.value());
    }
    return text;
}

std::string prettyBody(const Json& record)
{
    const std::string kind = textOf(record, "kind");
    if (kind == "manifest")
        return prettyManifest(record);
    if (kind == "compatible")
        return std::string("compatible: ") + (record.value("value", false) ? "yes" : "no");
    if (kind == "objects")
        return prettyItems(record, "objects", prettyObject, "; ");
    if (kind == "events")
        return prettyItems(record, "events", prettyEvent, ", ");
    if (kind == "diagnostic")
    {
        return "DIAGNOSTIC " + textOf(record, "level") + ": " + textOf(record, "caption") + ": "
            + textOf(record, "description");
    }
    if (kind == "settings")
        return prettySettings(record);
    if (kind == "stopped")
        return "stopped";
    return readable(compactJson(record));
}

class JsonLinesOutput: public Output
{
public:
    using Output::Output;

protected:
    std::string format(const Json& record) const override { return compactJson(record) + "\n"; }

    bool formatMetadata(const std::string& deviceId, const IMetadataPacket* packet,
        std::string* text) const override
    {
        return appendMetadataLine(text, deviceId, packet);
    }
};

std::string prettyLine(const std::string& device, const std::string& body)
{
    return clockNow() + " " + (device.empty() ? "" : device + " ") + body + "\n";
}

class PrettyOutput: public Output
{
public:
    using Output::Output;

    void notice(const std::string& deviceId, const std::string& text) override
    {
        writeText(prettyLine(readable(deviceId), readable(text)));
    }

protected:
    std::string format(const Json& record) const override
    {
        return prettyLine(textOf(record, "device"), prettyBody(record));
    }

    /** The key, each line marked so that a reader of the output can skip it. */
    std::string opening() const override
    {
        std::string text;
        std::istringstream lines(kPrettyKey);
        for (std::string line; std::getline(lines, line);)
            text += kOpeningMark + line + "\n";
        return text;
    }
};

} // namespace

const char* const kPrettyKey =
    "vms-host --pretty: one line per record: local time, camera id, what the plugin handed over.\n"
    "  objects: TYPE TRACK-ID (x,y wxh) [attributes]: x,y is the box's top left corner and wxh\n"
    "    its width and height, in fractions of the frame (0 to 1); TRACK-ID is the plugin's\n"
    "    track id, whole: one per camera target, kept from packet to packet (a face: one per\n"
    "    enrolled person and minute).\n"
    "  events: * marks an active event (it started); without * it stopped.\n"
    "  settings: the camera's zones as the plugin hands them over: figure, colour, and whether\n"
    "    it is shown on the camera's picture; \"not drawn\": a slot the camera left empty;\n"
    "    \"no figure yet, hidden\": the camera has not answered with its zones yet (the first\n"
    "    record, as the camera link starts), the plugin's starting value.\n"
    "  Control characters in texts are written escaped (\\n, \\x1b, \\u009b...).\n";

/**
 * Guarded by `mutex`: the records gathered, flushed and being written, and what is counted of
 * them. The thread of writing keeps it alive: an output that ends while that thread is stuck
 * in a write that no signal interrupts leaves it behind.
 */
struct Output::Held
{
    Held(int descriptor, size_t limit, std::chrono::milliseconds readerGrace):
        descriptor(descriptor), limit(limit), readerGraceLeft(readerGrace)
    {
    }

    const int descriptor;
    const size_t limit;
    const bool interruptible = handleWriteInterrupt();
    std::mutex mutex;
    std::condition_variable changed;
    Batch pending; //< Gathered since the last flush.
    Batch flushed; //< Flushed, not taken by the thread of writing yet.
    /** Held: pending, flushed, and what the thread of writing has not written of its batch. */
    size_t bytes = 0;
    uint64_t records = 0;
    uint64_t pastLimit = 0;
    bool writing = false; //< The thread of writing has a batch.
    std::atomic<bool> ending{false}; //< Set under `mutex`; read by writeAll() without it.
    std::atomic<bool> writable{true}; //< Set under `mutex`; false once a write failed.
    /** The reader went away (EPIPE): it wants no more, and nothing of it is counted. */
    std::atomic<bool> readerGone{false};
    int writeError = 0; //< The errno of a write that failed otherwise; 0: none.
    std::chrono::steady_clock::duration readerGraceLeft; //< Each wait for the reader takes of it.

    /** What flush() handed over is written (or dropped: the reader went away). */
    bool flushedWritten() const { return flushed.empty() && !writing; }

    /**
     * After a failed write: nothing more is written. Only a reader that went away wants no more,
     * and nothing of it is counted; after any other error what is held stays held, and counted.
     */
    void fail(int error)
    {
        writable = false;
        if (error != EPIPE)
        {
            writeError = error;
            return;
        }
        readerGone = true;
        pending.clear();
        flushed.clear();
        bytes = 0;
        records = 0;
    }

    /**
     * Writes the batch in pieces that end with a record and hold at most kWholeWriteBytes
     * where the records allow, counting off each record once it is written whole; stops at the
     * end of the output, even within a piece (a record cut off counts as not written). The errno
     * of a write that failed, else 0.
     */
    int write(const Batch& batch)
    {
        size_t start = 0; //< The first byte not written.
        for (size_t whole = 0; whole < batch.ends.size() && !ending;)
        {
            size_t end = batch.ends[whole];
            for (size_t next = whole + 1;
                next < batch.ends.size() && batch.ends[next] - start <= kWholeWriteBytes; ++next)
            {
                end = batch.ends[next];
            }
            const WriteResult result =
                writeAll(descriptor, batch.text.data() + start, end - start, ending);
            const std::lock_guard<std::mutex> lock(mutex);
            start += result.written;
            bytes -= result.written;
            const size_t before = whole;
            while (whole < batch.ends.size() && batch.ends[whole] <= start)
                ++whole;
            records -= whole - before;
            if (result.error != 0)
                return result.error;
        }
        return 0;
    }

    /**
     * At the end: interrupts the thread of writing where it waits for the reader until it has
     * returned from its batch, or the tries are used up. Called with `lock` held on `mutex`.
     */
    void interruptWriting(std::unique_lock<std::mutex>* lock, pthread_t writer)
    {
        for (int tries = 0; writing && interruptible && tries < kInterruptTries; ++tries)
        {
            pthread_kill(writer, kWriteInterruptSignal);
            changed.wait_for(*lock, kInterruptWait, [this]() { return !writing; });
        }
    }
};

Output::Output(int descriptor, size_t holdLimit, std::chrono::milliseconds readerGrace):
    m_held(std::make_shared<Held>(descriptor, holdLimit, readerGrace)),
    // Started before the host loads the plugin, which counts the threads started after that.
    m_writer(&Output::writeHeld, m_held)
{
}

Output::~Output()
{
    finish();
}

void Output::writeHeld(const std::shared_ptr<Held>& held)
{
    acceptWriteInterrupt();
    pthread_setname_np(pthread_self(), kWriterThreadName);
    Batch batch; //< Keeps its capacity from batch to batch.
    std::unique_lock<std::mutex> lock(held->mutex);
    for (bool failed = false; !failed;)
    {
        held->changed.wait(lock, [&]() { return !held->flushed.empty() || held->ending; });
        if (held->ending)
            return;
        batch.take(&held->flushed);
        held->writing = true;
        lock.unlock();
        const int error = held->write(batch);
        batch.clear();
        lock.lock();
        held->writing = false;
        failed = error != 0;
        if (failed)
            held->fail(error);
        held->changed.notify_all();
    }
}

void Output::write(const Json& record)
{
    std::string text;
    try
    {
        text = format(record);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "vms-host: cannot write a record: %s\n", e.what());
        return;
    }
    writeText(text);
}

bool Output::writeMetadata(const std::string& deviceId, const IMetadataPacket* packet)
{
    // Each thread of the plugin keeps its text's capacity from record to record.
    thread_local std::string text;
    text.clear();
    if (!formatMetadata(deviceId, packet, &text))
        return false;
    writeText(text);
    return true;
}

bool Output::formatMetadata(const std::string& deviceId, const IMetadataPacket* packet,
    std::string* text) const
{
    const Json record = metadataRecord(deviceId, packet);
    if (record.is_null())
        return false;
    *text += format(record);
    return true;
}

void Output::writeOpening()
{
    const std::string text = opening();
    if (!text.empty())
        writeText(text);
    flush();
}

void Output::notice(const std::string& deviceId, const std::string& text)
{
    std::fprintf(stderr, "vms-host: camera %s: %s\n", deviceId.c_str(), text.c_str());
}

void Output::writeText(const std::string& text)
{
    if (m_held->readerGone)
        return;
    const std::lock_guard<std::mutex> lock(m_held->mutex);
    if (m_held->ending || m_held->readerGone)
        return;
    if (text.size() > m_held->limit - m_held->bytes)
    {
        ++m_held->pastLimit;
        return;
    }
    m_held->pending.add(text);
    m_held->bytes += text.size();
    ++m_held->records;
}

void Output::flush()
{
    const std::lock_guard<std::mutex> lock(m_held->mutex);
    if (m_held->pending.empty())
        return;
    m_held->flushed.take(&m_held->pending);
    m_held->changed.notify_all();
}

bool Output::waitUntilWritten(std::chrono::milliseconds wait)
{
    using Clock = std::chrono::steady_clock;
    const auto done = [this]() { return m_held->flushedWritten() || !m_held->writable; };
    std::unique_lock<std::mutex> lock(m_held->mutex);
    if (done())
        return true;
    const Clock::time_point start = Clock::now();
    const bool written = m_held->changed.wait_for(lock,
        std::min(wait,
            std::chrono::duration_cast<std::chrono::milliseconds>(m_held->readerGraceLeft)),
        done);
    m_held->readerGraceLeft -= std::min(m_held->readerGraceLeft, Clock::now() - start);
    return written;
}

std::chrono::milliseconds Output::readerGraceLeft() const
{
    const std::lock_guard<std::mutex> lock(m_held->mutex);
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_held->readerGraceLeft);
}

RecordsNotWritten Output::finish()
{
    if (m_finished)
        return {};
    m_finished = true;
    flush();
    waitUntilWritten();
    std::unique_lock<std::mutex> lock(m_held->mutex);
    m_held->ending = true;
    m_held->changed.notify_all();
    m_held->interruptWriting(&lock, m_writer.native_handle());
    const RecordsNotWritten notWritten{m_held->pastLimit, m_held->records, m_held->writeError};
    const bool stuck = m_held->writing;
    lock.unlock();
    // A thread stuck in a write that no signal interrupts stays there until the process ends;
    // it keeps what it holds alive, and what it writes still may reach the reader.
    if (stuck)
        m_writer.detach();
    else
        m_writer.join();
    return notWritten;
}

bool Output::isWritable() const
{
    return m_held->writable;
}

std::string compactJson(const Json& value)
{
    return value.dump(kIndent, ' ', false, Json::error_handler_t::replace);
}

std::unique_ptr<Output> makeJsonLinesOutput(
    int descriptor, size_t holdLimit, std::chrono::milliseconds readerGrace)
{
    return std::make_unique<JsonLinesOutput>(descriptor, holdLimit, readerGrace);
}

std::unique_ptr<Output> makePrettyOutput(
    int descriptor, size_t holdLimit, std::chrono::milliseconds readerGrace)
{
    return std::make_unique<PrettyOutput>(descriptor, holdLimit, readerGrace);
}

} // namespace vmshost
