// vms-host's readable form (--pretty): its key, whole track ids, the active mark, escaped control
// characters, empty zone slots, and that the JSON lines stay records only; the JSON lines of
// metadata byte for byte, and that records wait for the flush of the host's tick; a reader that
// reads late or slowly gets every record (from a non-blocking descriptor too), what goes past the
// limit held for it is counted, the grace of one that takes nothing is had once, the end counts
// exactly what a write waiting for the reader, or one that a reader drains, left, and a failed
// write is counted with its error unless the reader went away. The output is started as vms-host
// starts it, with the write interrupt blocked in the thread that creates it.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/helpers.h>
#include <nx/sdk/uuid.h>

#include "host_output.h"
#include "metadata_records.h"

namespace vmshost {
namespace {

/** Bounds the waits for the output's thread of writing: generous, for a loaded machine. */
constexpr std::chrono::seconds kWriteTimeout{60};

/** The whole text of a file, read without moving the offset that the output writes at. */
std::string fileText(std::FILE* file)
{
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = pread(fileno(file), buffer, sizeof buffer, text.size())) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

/** What an output writes to its file while `use` runs. */
std::string writtenBy(bool pretty, const std::function<void(Output&)>& use)
{
    std::FILE* file = std::tmpfile();
    {
        const std::unique_ptr<Output> output =
            pretty ? makePrettyOutput(fileno(file)) : makeJsonLinesOutput(fileno(file));
        use(*output);
    }
    const std::string text = fileText(file);
    std::fclose(file);
    return text;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

Json faceItem(const std::string& trackId)
{
    return {{"typeId", "zok.base.Face"}, {"trackId", trackId},
        {"box", {{"x", 0.25}, {"y", 0.5}, {"width", 0.125}, {"height", 1}}},
        {"confidence", 1}, {"attributes", Json::array()}};
}

/** The record of a face match with one attribute. */
Json faceMatch(const std::string& name, const std::string& value)
{
    Json item = faceItem("t");
    item["attributes"] = {{{"name", name}, {"value", value}}};
    return {{"kind", "objects"}, {"device", "door"}, {"timestampUs", 1}, {"items", {item}}};
}

TEST(VmsHostPrettyOutput, OpensWithTheKeyToItsNotation)
{
    const std::vector<std::string> lines =
        linesOf(writtenBy(true, [](Output& output) { output.writeOpening(); }));
    ASSERT_FALSE(lines.empty());
    std::string key;
    for (const std::string& line: lines)
    {
        EXPECT_EQ(line.rfind("# ", 0), 0u) << "a key line is marked: " << line;
        key += line + "\n";
    }
    for (const char* notation: {"(x,y wxh)", "fractions of the frame", "TRACK-ID", "track id",
             "* marks an active event", "\"not drawn\"", "\"no figure yet, hidden\""})
    {
        EXPECT_NE(key.find(notation), std::string::npos) << "the key explains " << notation;
    }
}

TEST(VmsHostPrettyOutput, JsonLinesHaveNoOpening)
{
    EXPECT_EQ(writtenBy(false, [](Output& output) { output.writeOpening(); }), "");
}

TEST(VmsHostPrettyOutput, PrintsWholeTrackIdsSoThatTracksStayApart)
{
    // Two face tracks whose ids differ only in their middle segments (the person), not at
    // their end (the time bucket).
    const std::string first = "001a2b3c-4d5e-0000-0007-0101c91b8c00";
    const std::string second = "001a2b3c-4d5e-0000-000c-0201c91b8c00";
    const Json record = {{"kind", "objects"}, {"device", "door"}, {"timestampUs", 1},
        {"items", {faceItem(first), faceItem(second)}}};
    const std::string text = writtenBy(true, [&](Output& output) { output.write(record); });
    EXPECT_NE(text.find(" door objects: Face " + first + " (0.25,0.50 0.12x1.00); Face "
                  + second + " (0.25,0.50 0.12x1.00)\n"),
        std::string::npos)
        << text;
}

TEST(VmsHostPrettyOutput, MarksActiveEventsWithAStar)
{
    const Json record = {{"kind", "events"}, {"device", "door"}, {"timestampUs", 1},
        {"items",
            {{{"typeId", "a"}, {"description", "Line Crossing started"}, {"isActive", true}},
                {{"typeId", "b"}, {"description", "Perimeter Intrusion stopped"},
                    {"isActive", false}}}}};
    const std::string text = writtenBy(true, [&](Output& output) { output.write(record); });
    EXPECT_NE(text.find(" door events: *Line Crossing started, Perimeter Intrusion stopped\n"),
        std::string::npos)
        << text;
}

TEST(VmsHostPrettyOutput, WritesControlCharactersOfTextsEscaped)
{
    // A camera text may hold anything: no line break of its own, no control sequence for the
    // terminal. Tab and UTF-8 stay as they are, a backslash too.
    const struct
    {
        const char* name;
        Json record;
        std::string expected; //< The one line's text after the time.
    } cases[] = {
        {"line feed and carriage return in an attribute value",
            faceMatch("name", "Ann\n12:00:00.000 yard objects: Car\r"),
            " door objects: Face t (0.25,0.50 0.12x1.00) [name=Ann\\n12:00:00.000 yard objects: "
            "Car\\r]"},
        {"escape, DEL and C1 in an attribute name and value",
            faceMatch("n\x1b[2J", "a\x7f b\xc2\x9b" "31m c\xc2\x80\xc2\x9f"),
            " door objects: Face t (0.25,0.50 0.12x1.00) [n\\x1b[2J=a\\x7f b\\u009b31m "
            "c\\u0080\\u009f]"},
        {"tab, UTF-8 and a backslash stay",
            {{"kind", "events"}, {"device", "door"}, {"timestampUs", 1},
                {"items",
                    {{{"description", "Zo\xc3\xab\t\xc2\xa0 DOMAIN\\user \xe5\x90\x8d"},
                        {"isActive", true}}}}},
            " door events: *Zo\xc3\xab\t\xc2\xa0 DOMAIN\\user \xe5\x90\x8d"},
        {"other control characters in a diagnostic event",
            {{"kind", "diagnostic"}, {"device", "door"}, {"level", "warning"},
                {"caption", std::string("cap\0tion", 8)}, {"description", "\x01\x1f\x0b"}},
            " door DIAGNOSTIC warning: cap\\x00tion: \\x01\\x1f\\x0b"},
        {"camera id", {{"kind", "stopped"}, {"device", "do\nor"}}, " do\\nor stopped"},
    };
    for (const auto& c: cases)
    {
        const std::string text = writtenBy(true, [&](Output& output) { output.write(c.record); });
        const std::vector<std::string> lines = linesOf(text);
        ASSERT_EQ(lines.size(), 1u) << "case: " << c.name << "\n" << text;
        const size_t time = std::string("12:00:00.000").size();
        EXPECT_EQ(lines[0].substr(std::min(time, lines[0].size())), c.expected)
            << "case: " << c.name;
    }

    // The lines of a settings record are its own; a camera's text adds none.
    const Json settings = {{"kind", "settings"}, {"device", "door"},
        {"values",
            {{"Line\r1", {{"label", "Trip\nwire"}, {"showOnCamera", true},
                {"figure", {{"type", "LineFigure"}, {"color", "#ff\x1b"}, {"direction", "right\n"},
                    {"points", {{0.1, 0.8}, {0.9, 0.8}}}}}}}}}};
    const std::string text = writtenBy(true, [&](Output& output) { output.write(settings); });
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[1], "    Line\\r1: \"Trip\\nwire\", LineFigure of 2 points, direction right\\n, "
        "#ff\\x1b, shown");

    // The readable form's notices too: they name the camera's host.
    const std::string notice = writtenBy(
        true, [](Output& output) { output.notice("door", "tag [ho\x1bst]"); });
    EXPECT_NE(notice.find(" door tag [ho\\x1bst]\n"), std::string::npos) << notice;
}

TEST(VmsHostPrettyOutput, WritesZoneSlotsTheCameraLeftEmptyAsNotDrawn)
{
    const Json line = {{0.1, 0.8}, {0.9, 0.8}};
    const Json samePoints = {{0, 0}, {0, 0}};
    const Json triangle = {{0.1, 0.1}, {0.5, 0.1}, {0.3, 0.4}};
    const struct
    {
        const char* name;
        Json figure;
        std::string expected;
    } cases[] = {
        {"line", {{"type", "LineFigure"}, {"color", "#ff7f50"}, {"direction", "right"},
                     {"points", line}},
            "LineFigure of 2 points, direction right, #ff7f50, shown"},
        {"line of two equal points", {{"type", "LineFigure"}, {"color", "#ff7f50"},
                                         {"direction", "0"}, {"points", samePoints}},
            "not drawn, shown"},
        // Equal anywhere, not only at the origin.
        {"line of two equal points elsewhere",
            {{"type", "LineFigure"}, {"points", {{0.5, 0.25}, {0.5, 0.25}}}}, "not drawn, shown"},
        {"area of no points", {{"type", "PolygonFigure"}, {"color", "#d43334"},
                                  {"points", Json::array()}},
            "not drawn, shown"},
        {"area of two points", {{"type", "PolygonFigure"}, {"points", {{0.1, 0.1}, {0.2, 0.2}}}},
            "not drawn, shown"},
        {"area of three points",
            {{"type", "PolygonFigure"}, {"color", "#d43334"}, {"points", triangle}},
            "PolygonFigure of 3 points, #d43334, shown"},
        // A box is not a line: two equal corners stay as they are.
        {"box of two equal points",
            {{"type", "BoxFigure"}, {"color", "#51d433"}, {"points", samePoints}},
            "BoxFigure of 2 points, #51d433, shown"},
    };
    for (const auto& c: cases)
    {
        const Json record = {{"kind", "settings"}, {"device", "door"},
            {"values", {{"Zone", {{"label", "Zone"}, {"showOnCamera", true}, {"figure", c.figure}}}}}};
        const std::vector<std::string> lines =
            linesOf(writtenBy(true, [&](Output& output) { output.write(record); }));
        ASSERT_EQ(lines.size(), 2u) << "case: " << c.name;
        EXPECT_EQ(lines[1], "    Zone: " + c.expected) << "case: " << c.name;
    }
    // The JSON lines keep the slot as the plugin gave it.
    const Json record = {{"kind", "settings"}, {"device", "door"},
        {"values", {{"Line 3", {{"figure", {{"points", samePoints}, {"type", "LineFigure"}}}}}}}};
    EXPECT_EQ(writtenBy(false, [&](Output& output) { output.write(record); }),
        R"({"kind":"settings","device":"door","values":{"Line 3":{"figure":{"points":[[0,0],[0,0]],"type":"LineFigure"}}}})" "\n");
}

TEST(VmsHostPrettyOutput, NoticesAreLinesOfTheReadableForm)
{
    const std::string text = writtenBy(
        true, [](Output& output) { output.notice("door", "no metadata 10 s after its start"); });
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_NE(lines[0].find(" door no metadata 10 s after its start"), std::string::npos)
        << lines[0];
}

using namespace nx::sdk;
using namespace nx::sdk::analytics;

using Attributes = std::vector<std::pair<std::string, std::string>>;

Ptr<IMetadataPacket> objectPacket(
    const std::string& typeId, Rect box, float confidence, const Attributes& attributes)
{
    auto packet = makePtr<ObjectMetadataPacket>();
    packet->setTimestampUs(1765000000123456);
    auto item = makePtr<ObjectMetadata>();
    item->setTypeId(typeId);
    item->setTrackId(UuidHelper::fromStdString("001a2b3c-4d5e-0000-0007-0101c91b8c00"));
    item->setBoundingBox(box);
    item->setConfidence(confidence);
    for (const auto& attribute: attributes)
        item->addAttribute(makePtr<Attribute>(attribute.first, attribute.second, 0.75f));
    packet->addItem(item);
    return packet;
}

Ptr<IMetadataPacket> eventPacket(const std::string& caption, bool active, int64_t timestampUs)
{
    auto packet = makePtr<EventMetadataPacket>();
    packet->setTimestampUs(timestampUs);
    auto event = makePtr<EventMetadata>();
    event->setTypeId("nx.brelo_zok.PEA.tripwireAlarm");
    event->setCaption(caption);
    event->setDescription(caption + (active ? " started" : " stopped"));
    event->setIsActive(active);
    event->setKey("nx.brelo_zok.PEA.tripwireAlarm_1");
    packet->addItem(event);
    return packet;
}

TEST(VmsHostJsonLines, MetadataRecordsByteForByte)
{
    constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* name;
        Ptr<IMetadataPacket> packet;
        std::string line; //< Without its line feed.
    } cases[] = {
        {"target", objectPacket("nx.base.Person", Rect(0.184f, 0.5375f, 0.0625f, 0.1625f), 1, {}),
            R"({"kind":"objects","device":"door","timestampUs":1765000000123456,"items":[{"typeId":"nx.base.Person","trackId":"001a2b3c-4d5e-0000-0007-0101c91b8c00","box":{"x":0.184,"y":0.5375,"width":0.0625,"height":0.1625},"confidence":1.0,"attributes":[]}]})"},
        // UTF-8 stays as it is; an empty value is an empty string.
        {"face with attributes",
            objectPacket("zok.base.Face", Rect(0, 0, 1, 1), 1,
                {{"personListType", "Allow list"}, {"name", "Zo\xc3\xab \xe5\x90\x8d"}, {"sex", ""}}),
            "{\"kind\":\"objects\",\"device\":\"door\",\"timestampUs\":1765000000123456,\"items\":[{\"typeId\":\"zok.base.Face\",\"trackId\":\"001a2b3c-4d5e-0000-0007-0101c91b8c00\",\"box\":{\"x\":0.0,\"y\":0.0,\"width\":1.0,\"height\":1.0},\"confidence\":1.0,\"attributes\":[{\"name\":\"personListType\",\"value\":\"Allow list\",\"confidence\":0.75},{\"name\":\"name\",\"value\":\"Zo\xc3\xab \xe5\x90\x8d\",\"confidence\":0.75},{\"name\":\"sex\",\"value\":\"\",\"confidence\":0.75}]}]}"},
        // Quotes, backslashes and control characters escaped, DEL not; bytes that are not
        // UTF-8 become replacement characters.
        {"escapes and exponents",
            objectPacket("t\"q\\b", Rect(0.1f, 1e-7f, 3.4e38f, -0.5f), 0.05f,
                {{"ctl", "a\nb\tc\x01\x1f\x7f"}, {"bad", "\xff\xfe ok \xc3"}}),
            "{\"kind\":\"objects\",\"device\":\"door\",\"timestampUs\":1765000000123456,\"items\":[{\"typeId\":\"t\\\"q\\\\b\",\"trackId\":\"001a2b3c-4d5e-0000-0007-0101c91b8c00\",\"box\":{\"x\":0.1,\"y\":1e-07,\"width\":3.4e+38,\"height\":-0.5},\"confidence\":0.05,\"attributes\":[{\"name\":\"ctl\",\"value\":\"a\\nb\\tc\\u0001\\u001f\x7f\",\"confidence\":0.75},{\"name\":\"bad\",\"value\":\"\xef\xbf\xbd\xef\xbf\xbd ok \xef\xbf\xbd\",\"confidence\":0.75}]}]}"},
        // A backslash with nothing else to escape: the fast path must not take it as plain.
        {"backslash alone", objectPacket("x", Rect(0, 0, 1, 1), 1, {{"user", "DOMAIN\\user"}}),
            R"({"kind":"objects","device":"door","timestampUs":1765000000123456,"items":[{"typeId":"x","trackId":"001a2b3c-4d5e-0000-0007-0101c91b8c00","box":{"x":0.0,"y":0.0,"width":1.0,"height":1.0},"confidence":1.0,"attributes":[{"name":"user","value":"DOMAIN\\user","confidence":0.75}]}]})"},
        // No number for what is none; the float's own shortest digits.
        {"not finite, negative zero, tiny, large",
            objectPacket("x", Rect(kNan, kInfinity, -0.0f, 1.17549435e-38f), 123456789.0f, {}),
            R"({"kind":"objects","device":"door","timestampUs":1765000000123456,"items":[{"typeId":"x","trackId":"001a2b3c-4d5e-0000-0007-0101c91b8c00","box":{"x":null,"y":null,"width":-0.0,"height":1.1754944e-38},"confidence":123456792.0,"attributes":[]}]})"},
        {"event started", eventPacket("Line Crossing", true, 1765000000123456),
            R"({"kind":"events","device":"door","timestampUs":1765000000123456,"items":[{"typeId":"nx.brelo_zok.PEA.tripwireAlarm","caption":"Line Crossing","description":"Line Crossing started","isActive":true,"confidence":1.0,"key":"nx.brelo_zok.PEA.tripwireAlarm_1"}]})"},
        {"event stopped, negative time", eventPacket("Perimeter Intrusion", false, -5),
            R"({"kind":"events","device":"door","timestampUs":-5,"items":[{"typeId":"nx.brelo_zok.PEA.tripwireAlarm","caption":"Perimeter Intrusion","description":"Perimeter Intrusion stopped","isActive":false,"confidence":1.0,"key":"nx.brelo_zok.PEA.tripwireAlarm_1"}]})"},
        {"no items", makePtr<ObjectMetadataPacket>(),
            R"({"kind":"objects","device":"door","timestampUs":0,"items":[]})"},
    };
    for (const auto& c: cases)
    {
        // The line written straight from the packet, and the record's Json value dumped.
        EXPECT_EQ(writtenBy(false, [&](Output& output)
                      { EXPECT_TRUE(output.writeMetadata("door", c.packet.get())); }),
            c.line + "\n")
            << "case: " << c.name;
        EXPECT_EQ(compactJson(metadataRecord("door", c.packet.get())), c.line)
            << "case: " << c.name;
    }
}

TEST(VmsHostJsonLines, WritesNothingForAPacketOfNeitherKind)
{
    const auto frame = makePtr<CompressedVideoPacket>(1, "h264", std::string());
    const auto packet = queryInterfacePtr<IMetadataPacket>(frame.get());
    for (const bool pretty: {false, true})
    {
        EXPECT_EQ(writtenBy(pretty, [&](Output& output)
                      { EXPECT_FALSE(output.writeMetadata("door", packet.get())); }),
            "")
            << "pretty: " << pretty;
    }
}

/**
 * The output as vms-host starts and ends it: the write interrupt blocked in the thread that
 * creates it (vms-host blocks it in all its threads but the output's, which must unblock it for
 * itself), and SIGPIPE ignored, so that a reader that went away fails a write.
 */
class VmsHostOutput: public ::testing::Test
{
protected:
    void SetUp() override
    {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, kWriteInterruptSignal);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &interrupt, &m_mask), 0);
        m_pipeAction = std::signal(SIGPIPE, SIG_IGN);
    }

    void TearDown() override
    {
        std::signal(SIGPIPE, m_pipeAction);
        pthread_sigmask(SIG_SETMASK, &m_mask, nullptr);
    }

private:
    sigset_t m_mask{};
    void (*m_pipeAction)(int) = SIG_DFL;
};

/** An output to a file whose text can be looked at while the output lives. */
class FileOutput
{
public:
    explicit FileOutput(bool pretty):
        m_file(std::tmpfile()),
        m_output(pretty ? makePrettyOutput(fileno(m_file), kDefaultOutputHoldLimit, kWriteTimeout)
                        : makeJsonLinesOutput(fileno(m_file), kDefaultOutputHoldLimit, kWriteTimeout))
    {
    }

    ~FileOutput()
    {
        m_output.reset();
        std::fclose(m_file);
    }

    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    Output& output() { return *m_output; }

    /** What is in the file once the output has written what was flushed. */
    std::string written()
    {
        EXPECT_TRUE(m_output->waitUntilWritten());
        return fileText(m_file);
    }

private:
    std::FILE* const m_file;
    std::unique_ptr<Output> m_output;
};

TEST_F(VmsHostOutput, RecordsWaitForTheFlushOfTheTick)
{
    const struct
    {
        const char* name;
        bool pretty;
        std::function<void(Output&)> writeRecord;
    } cases[] = {
        {"json record", false,
            [](Output& output) { output.write({{"kind", "stopped"}, {"device", "door"}}); }},
        {"json metadata", false,
            [](Output& output)
            { output.writeMetadata("door", eventPacket("Line Crossing", true, 1).get()); }},
        {"readable record", true,
            [](Output& output) { output.write({{"kind", "stopped"}, {"device", "door"}}); }},
        {"readable metadata", true,
            [](Output& output)
            { output.writeMetadata("door", eventPacket("Line Crossing", true, 1).get()); }},
        {"readable notice", true, [](Output& output) { output.notice("door", "no metadata"); }},
    };
    for (const auto& c: cases)
    {
        FileOutput file(c.pretty);
        file.output().writeOpening(); //< Written at once: the readable form's key.
        const std::string opening = file.written();
        EXPECT_EQ(opening.empty(), !c.pretty) << "case: " << c.name;
        c.writeRecord(file.output());
        c.writeRecord(file.output());
        EXPECT_EQ(file.written(), opening) << "case: " << c.name;
        file.output().flush();
        EXPECT_EQ(linesOf(file.written().substr(opening.size())).size(), 2u)
            << "case: " << c.name;
        EXPECT_TRUE(file.output().isWritable()) << "case: " << c.name;
    }
}

/** A pipe that takes little, whose reader is the test: it takes nothing until the test reads. */
class SmallPipe
{
public:
    /** The smallest a pipe can be: one page. */
    static constexpr int kCapacity = 4096;

    /**
     * A write end that is non-blocking, as one that whoever started vms-host made so, when
     * `nonBlocking`.
     */
    explicit SmallPipe(bool nonBlocking = false, int capacity = kCapacity)
    {
        if (pipe2(m_ends, O_CLOEXEC) != 0)
            return;
        fcntl(m_ends[1], F_SETPIPE_SZ, capacity);
        if (nonBlocking)
            fcntl(m_ends[1], F_SETFL, fcntl(m_ends[1], F_GETFL) | O_NONBLOCK);
    }

    ~SmallPipe()
    {
        for (const int end: m_ends)
        {
            if (end >= 0)
                close(end);
        }
    }

    SmallPipe(const SmallPipe&) = delete;
    SmallPipe& operator=(const SmallPipe&) = delete;

    int writeEnd() const { return m_ends[1]; }

    int readEnd() const { return m_ends[0]; }

    /** Once the output writes no more: the reader then finds the end of what it wrote. */
    void closeWriteEnd() { closeEnd(1); }

    /** As a reader that goes away: the next write fails with EPIPE. */
    void closeReadEnd() { closeEnd(0); }

    /** Reads `size` bytes, at most `bite` at a time; less when nothing comes for a while. */
    std::string read(size_t size, size_t bite) const
    {
        std::string text;
        std::vector<char> buffer(bite);
        while (text.size() < size)
        {
            pollfd reader{m_ends[0], POLLIN, 0};
            const int timeoutMs = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(kWriteTimeout).count());
            if (poll(&reader, 1, timeoutMs) <= 0)
                break;
            const ssize_t got = ::read(m_ends[0], buffer.data(), std::min(bite, size - text.size()));
            if (got <= 0)
                break;
            text.append(buffer.data(), static_cast<size_t>(got));
        }
        return text;
    }

private:
    void closeEnd(int end)
    {
        if (m_ends[end] >= 0)
            close(m_ends[end]);
        m_ends[end] = -1;
    }

    int m_ends[2] = {-1, -1};
};

/** A record of a fixed size, its number in its device name. */
Json numberedRecord(int number)
{
    char device[32];
    std::snprintf(device, sizeof device, "camera-%06d", number);
    return {{"kind", "stopped"}, {"device", device}};
}

std::string jsonLine(const Json& record)
{
    return compactJson(record) + "\n";
}

TEST_F(VmsHostOutput, AReaderThatReadsLateAndInSmallBitesGetsEveryRecordInOrder)
{
    // Many times what the pipe takes, flushed as the host's ticks do; all of it stays below the
    // limit held for the reader.
    constexpr int kRecords = 5000;
    constexpr int kRecordsPerFlush = 300;
    constexpr size_t kBite = 100;
    std::string expected;
    for (int i = 0; i < kRecords; ++i)
        expected += jsonLine(numberedRecord(i));
    ASSERT_GT(expected.size(), 10u * SmallPipe::kCapacity);

    const struct
    {
        const char* name;
        bool nonBlocking; //< A full pipe answers a write with EAGAIN: no failure, a wait.
    } cases[] = {
        {"blocking", false},
        {"non-blocking", true},
    };
    for (const auto& c: cases)
    {
        SmallPipe pipe(c.nonBlocking);
        const std::unique_ptr<Output> output =
            makeJsonLinesOutput(pipe.writeEnd(), kDefaultOutputHoldLimit, kWriteTimeout);

        // Nobody reads while the records are written and flushed: neither may wait for the
        // reader.
        auto writing = std::async(std::launch::async,
            [&]()
            {
                for (int i = 0; i < kRecords; ++i)
                {
                    output->write(numberedRecord(i));
                    if ((i + 1) % kRecordsPerFlush == 0)
                        output->flush();
                }
                output->flush();
            });
        const bool writtenWithoutReader =
            writing.wait_for(kWriteTimeout) == std::future_status::ready;
        EXPECT_FALSE(output->waitUntilWritten(std::chrono::milliseconds(0)))
            << "case: " << c.name << ": more than the pipe takes is held for the reader";

        EXPECT_EQ(pipe.read(expected.size(), kBite), expected) << "case: " << c.name;
        writing.wait();
        EXPECT_TRUE(writtenWithoutReader)
            << "case: " << c.name << ": a write or a flush waited for the reader";
        EXPECT_TRUE(output->isWritable()) << "case: " << c.name;
        const RecordsNotWritten notWritten = output->finish();
        EXPECT_EQ(notWritten.pastLimit, 0u) << "case: " << c.name;
        EXPECT_EQ(notWritten.held, 0u) << "case: " << c.name;
    }
}

/** Whether `matches` holds for one of the threads of this process, given its /proc folder. */
bool aThread(const std::function<bool(const std::string& task)>& matches)
{
    DIR* const tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (const dirent* task = readdir(tasks))
        found = found || (task->d_name[0] != '.' && matches(std::string("/proc/self/task/") + task->d_name));
    closedir(tasks);
    return found;
}

/** The descriptor of the one pollfd at the address (in this process); -1 once it is gone. */
int polledDescriptorAt(uintptr_t address)
{
    pollfd entry{-1, 0, 0};
    iovec local{&entry, sizeof entry};
    iovec remote{reinterpret_cast<void*>(address), sizeof entry};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) != sizeof entry)
        return -1;
    return entry.events & POLLOUT ? entry.fd : -1;
}

/**
 * Whether a thread of this process waits to write to the descriptor, as Linux shows it (the
 * number of the system call a task waits in and its arguments): in write(2) on it, or in
 * poll(2) for it, as on a non-blocking descriptor that is full.
 */
bool aThreadWaitsToWriteTo(int descriptor)
{
    return aThread(
        [descriptor](const std::string& task)
        {
            std::ifstream syscall(task + "/syscall");
            long number = -1;
            std::string first;
            std::string second;
            if (!(syscall >> number >> first >> second))
                return false;
            const uintptr_t argument = std::stoull(first, nullptr, 16);
            if (number == SYS_write)
                return argument == static_cast<uintptr_t>(descriptor);
            const bool polls = number == SYS_poll || number == SYS_ppoll;
            return polls && std::stoull(second, nullptr, 16) == 1
                && polledDescriptorAt(argument) == descriptor;
        });
}

/** Whether the output's thread of writing still runs (once finish() has joined it, it does not). */
bool theThreadOfWritingRuns()
{
    return aThread(
        [](const std::string& task)
        {
            std::ifstream comm(task + "/comm");
            std::string name;
            return std::getline(comm, name) && name == kWriterThreadName;
        });
}

/** Polls `condition` until it holds (true) or the time-out has passed (false). */
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    constexpr std::chrono::milliseconds kPoll{10};
    for (const auto deadline = std::chrono::steady_clock::now() + timeout; !condition();)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

/** What a reader finds in a pipe: the lines that end with a line feed, then any record cut off. */
struct WholeLines
{
    std::vector<std::string> lines;
    bool cutOff = false; //< Bytes follow the last line feed.
};

WholeLines wholeLines(const std::string& text)
{
    const size_t end = text.rfind('\n') + 1; //< 0 without a line feed.
    return {linesOf(text.substr(0, end)), end < text.size()};
}

/** The records that a reader found are the first of all, in their order. */
void expectInOrder(const std::vector<std::string>& written, const std::vector<std::string>& all,
    const std::string& name)
{
    for (size_t i = 0; i < std::min(written.size(), all.size()); ++i)
        EXPECT_EQ(written[i], all[i]) << "case: " << name << ", record " << i;
}

TEST_F(VmsHostOutput, TheEndCountsExactlyWhatAWriteWaitingForTheReaderLeft)
{
    // The thread of writing waits in a write to a reader that takes nothing when the output
    // ends, and the reader takes everything after that: what it gets whole and what was counted
    // are all the records. A write that went on after the count would give it one counted. The
    // end's interrupt is no failure, and the thread of writing has ended with it.
    const struct
    {
        const char* name;
        int records;
        size_t padding; //< Added to each record's device name.
        bool nonBlocking; //< The write waits in poll(2), not in write(2).
        bool cutOff; //< The reader finds a record cut off at the end.
    } cases[] = {
        // Pieces of at most PIPE_BUF bytes go into the pipe whole or not at all.
        {"pieces of whole records", 500, 0, false, false},
        {"pieces of whole records, non-blocking", 500, 0, true, false},
        // Each written alone and cut where the pipe is full: counted as not written.
        {"records longer than the pipe takes", 5, 2 * SmallPipe::kCapacity, false, true},
        {"records longer than the pipe takes, non-blocking", 5, 2 * SmallPipe::kCapacity, true,
            true},
    };
    for (const auto& c: cases)
    {
        SmallPipe pipe(c.nonBlocking);
        // No grace: the end finds the write waiting.
        const std::unique_ptr<Output> output = makeJsonLinesOutput(
            pipe.writeEnd(), kDefaultOutputHoldLimit, std::chrono::milliseconds(0));
        std::vector<std::string> all;
        for (int i = 0; i < c.records; ++i)
        {
            Json record = numberedRecord(i);
            record["device"] = record["device"].get<std::string>() + std::string(c.padding, 'x');
            output->write(record);
            all.push_back(compactJson(record));
        }
        output->flush();
        ASSERT_TRUE(pollUntil([&]() { return aThreadWaitsToWriteTo(pipe.writeEnd()); },
            kWriteTimeout))
            << "case: " << c.name;

        const RecordsNotWritten notWritten = output->finish();
        EXPECT_FALSE(theThreadOfWritingRuns()) << "case: " << c.name;
        EXPECT_EQ(notWritten.writeError, 0) << "case: " << c.name << ": "
                                            << std::strerror(notWritten.writeError);
        EXPECT_TRUE(output->isWritable()) << "case: " << c.name;
        EXPECT_GT(notWritten.held, 0u) << "case: " << c.name;
        pipe.closeWriteEnd();
        const WholeLines written =
            wholeLines(pipe.read(std::numeric_limits<size_t>::max(), SmallPipe::kCapacity));
        EXPECT_EQ(written.cutOff, c.cutOff) << "case: " << c.name;
        EXPECT_EQ(written.lines.size() + notWritten.total(), all.size()) << "case: " << c.name;
        expectInOrder(written.lines, all, c.name);
    }
}

/**
 * Reads a pipe on a thread of its own, as fast as it can, until its writers have closed it;
 * the test ends the output meanwhile.
 */
class DrainingReader
{
public:
    explicit DrainingReader(SmallPipe* pipe): m_pipe(*pipe), m_thread([this]() { drain(); }) {}

    ~DrainingReader() { textAtTheEnd(); }

    DrainingReader(const DrainingReader&) = delete;
    DrainingReader& operator=(const DrainingReader&) = delete;

    /** Waits until it has read at least `size` bytes; false at the time-out or the pipe's end. */
    bool waitForBytes(size_t size)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWriteTimeout,
            [&]() { return m_text.size() >= size || m_ended; }) && m_text.size() >= size;
    }

    /** Once the output writes no more: closes the write end and reads to the end. */
    std::string textAtTheEnd()
    {
        m_pipe.closeWriteEnd();
        if (m_thread.joinable())
            m_thread.join();
        return m_text;
    }

private:
    static constexpr size_t kBite = 64 * 1024;

    void drain()
    {
        std::vector<char> buffer(kBite);
        for (;;)
        {
            pollfd reader{m_pipe.readEnd(), POLLIN, 0};
            const int timeoutMs = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(kWriteTimeout).count());
            const ssize_t got = poll(&reader, 1, timeoutMs) > 0
                ? ::read(m_pipe.readEnd(), buffer.data(), buffer.size())
                : 0;
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = got <= 0;
            if (!m_ended)
                m_text.append(buffer.data(), static_cast<size_t>(got));
            m_changed.notify_all();
            if (m_ended)
                return;
        }
    }

    SmallPipe& m_pipe;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    bool m_ended = false;
    std::thread m_thread; //< Last: it starts once the others are made.
};

TEST_F(VmsHostOutput, TheEndCountsExactlyWhatAReaderThatDrainsThePipeTook)
{
    // The reader takes each piece as it comes, so that the end finds the thread of writing in
    // the middle of one, or just back from it: the count waits for that piece. One taken before
    // the writer has returned counts a piece that the reader got. Many ends, as any one of them
    // may find the writer waiting for the reader instead.
    constexpr int kRounds = 50;
    constexpr int kRecords = 3000;
    constexpr int kPipeCapacity = 64 * 1024; //< The usual: the reader keeps ahead of the writer.
    std::vector<std::string> all;
    for (int i = 0; i < kRecords; ++i)
        all.push_back(compactJson(numberedRecord(i)));
    for (int round = 0; round < kRounds; ++round)
    {
        const std::string name = "round " + std::to_string(round);
        SmallPipe pipe(false, kPipeCapacity);
        DrainingReader reader(&pipe);
        const std::unique_ptr<Output> output = makeJsonLinesOutput(
            pipe.writeEnd(), kDefaultOutputHoldLimit, std::chrono::milliseconds(0));
        for (int i = 0; i < kRecords; ++i)
            output->write(numberedRecord(i));
        output->flush();
        ASSERT_TRUE(reader.waitForBytes(1)) << name;

        const RecordsNotWritten notWritten = output->finish();
        const WholeLines written = wholeLines(reader.textAtTheEnd());
        EXPECT_FALSE(written.cutOff) << name;
        ASSERT_EQ(written.lines.size() + notWritten.total(), all.size()) << name;
        expectInOrder(written.lines, all, name);
    }
}

TEST_F(VmsHostOutput, RecordsPastTheHoldLimitAreCountedAndNotKept)
{
    constexpr int kKept = 100;
    constexpr int kPast = 40;
    constexpr size_t kBite = 512;
    const size_t recordSize = jsonLine(numberedRecord(0)).size();
    SmallPipe pipe;
    const std::unique_ptr<Output> output =
        makeJsonLinesOutput(pipe.writeEnd(), kKept * recordSize, kWriteTimeout);

    // Held until the flush: the first kKept fill the limit, the others find it full.
    std::string kept;
    for (int i = 0; i < kKept + kPast; ++i)
    {
        output->write(numberedRecord(i));
        if (i < kKept)
            kept += jsonLine(numberedRecord(i));
    }
    output->flush();
    EXPECT_EQ(pipe.read(kept.size(), kBite), kept);

    // Once the reader has taken them, there is room again.
    ASSERT_TRUE(output->waitUntilWritten());
    const Json later = numberedRecord(kKept + kPast);
    output->write(later);
    output->flush();
    EXPECT_EQ(pipe.read(recordSize, kBite), jsonLine(later));

    const RecordsNotWritten notWritten = output->finish();
    EXPECT_EQ(notWritten.pastLimit, static_cast<uint64_t>(kPast));
    EXPECT_EQ(notWritten.held, 0u);
}

TEST_F(VmsHostOutput, AReaderThatTakesNothingHasItsGraceOnceAndOneThatKeepsUpLosesNone)
{
    // Short: a reader that takes nothing uses it up.
    constexpr std::chrono::milliseconds kGrace{50};
    constexpr int kRecords = 500;
    SmallPipe pipe;
    const std::unique_ptr<Output> output =
        makeJsonLinesOutput(pipe.writeEnd(), kDefaultOutputHoldLimit, kGrace);
    EXPECT_TRUE(output->waitUntilWritten()) << "nothing to wait for";
    EXPECT_EQ(output->readerGraceLeft().count(), kGrace.count())
        << "a wait that found all written took some";

    for (int i = 0; i < kRecords; ++i)
        output->write(numberedRecord(i));
    output->flush();
    ASSERT_GT(kRecords * jsonLine(numberedRecord(0)).size(), size_t{SmallPipe::kCapacity});
    EXPECT_FALSE(output->waitUntilWritten());
    EXPECT_EQ(output->readerGraceLeft().count(), 0)
        << "the wait that timed out left some of the grace";
    // The later waits have none left: a failed start's wait, then the end's.
    EXPECT_FALSE(output->waitUntilWritten());
    EXPECT_GT(output->finish().held, 0u);
}

/** The soft limit of a file's size, lowered while it lives: the write past it fails. */
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_inherited);
        // Else the write past the limit ends the process.
        m_action = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_inherited;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }

    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_inherited);
        std::signal(SIGXFSZ, m_action);
    }

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_inherited{};
    void (*m_action)(int) = SIG_DFL;
};

/** A new file that has no name: it goes when its descriptor is closed. */
int unnamedFile()
{
    char path[] = "/tmp/vms-host-output-XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor >= 0)
        unlink(path);
    return descriptor;
}

TEST_F(VmsHostOutput, AFailedWriteEndsTheOutput)
{
    // Records in one piece, then one more after the failure. Only a reader that went away
    // (EPIPE) wants no more: nothing of it is counted. Any other failure is the output's: the
    // records not written stay held, and are counted with the error.
    constexpr int kRecords = 3;
    const size_t recordSize = jsonLine(numberedRecord(0)).size();
    const struct
    {
        const char* name;
        std::function<int(SmallPipe&)> open; //< Given a pipe whose reader went away.
        rlim_t sizeLimit; //< Of the file written; 0: none.
        int error; //< The failure counted; 0: none.
        uint64_t held; //< Counted at the end.
    } cases[] = {
        {"a reader that went away", [](SmallPipe& pipe) { return dup(pipe.writeEnd()); }, 0, 0,
            0},
        {"a full disk", [](SmallPipe&) { return open("/dev/full", O_WRONLY | O_CLOEXEC); }, 0,
            ENOSPC, kRecords + 1},
        {"a descriptor open for reading only",
            [](SmallPipe&) { return open("/dev/null", O_RDONLY | O_CLOEXEC); }, 0, EBADF,
            kRecords + 1},
        // Two records written whole and the third cut off: it is counted, they are not.
        {"a file that reaches its size limit", [](SmallPipe&) { return unnamedFile(); },
            2 * recordSize + recordSize / 2, EFBIG, kRecords - 2 + 1},
    };
    for (const auto& c: cases)
    {
        SmallPipe pipe;
        pipe.closeReadEnd();
        const int descriptor = c.open(pipe);
        ASSERT_GE(descriptor, 0) << "case: " << c.name;
        std::optional<FileSizeLimit> limit;
        if (c.sizeLimit > 0)
            limit.emplace(c.sizeLimit);
        const std::unique_ptr<Output> output =
            makeJsonLinesOutput(descriptor, kDefaultOutputHoldLimit, kWriteTimeout);
        for (int i = 0; i < kRecords; ++i)
            output->write(numberedRecord(i));
        EXPECT_TRUE(output->isWritable()) << "case: " << c.name << ": nothing was written yet";
        output->flush();
        EXPECT_TRUE(output->waitUntilWritten()) << "case: " << c.name;
        EXPECT_FALSE(output->isWritable()) << "case: " << c.name;
        output->write(numberedRecord(kRecords));
        const RecordsNotWritten notWritten = output->finish();
        EXPECT_EQ(notWritten.held, c.held) << "case: " << c.name;
        EXPECT_EQ(notWritten.pastLimit, 0u) << "case: " << c.name;
        EXPECT_EQ(notWritten.writeError, c.error)
            << "case: " << c.name << ": " << std::strerror(notWritten.writeError);
        close(descriptor);
    }
}

} // namespace
} // namespace vmshost
