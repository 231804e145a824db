// vms-host's end: a reader of its standard output that stops reading neither holds the end nor
// loses what it reads later, and what it was not given is counted; a write to standard output
// that fails is said and counted, and a closed standard descriptor is taken by /dev/null, so
// that no other file gets what is written to it; the exit status after a stop that leaves
// threads of the plugin running, and which status wins when several apply; a failed start's
// line after the records that came before it.

#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>

#include "camera_sim_documents.h"
#include "e2e_fixture.h"

namespace e2e {
namespace {

namespace docs = camsim::documents;

constexpr std::chrono::seconds kExitTimeout{60};
constexpr std::chrono::seconds kSceneTimeout{60};

constexpr int kExitFailure = 1;
constexpr int kExitBadOptions = 2;
constexpr int kExitPluginThreadsLeft = 3;
constexpr int kExitRecordsNotWritten = 4;

/** The smallest pipe there is, one page: the plugin's manifests alone are more than it takes. */
constexpr int kSmallPipe = 4096;

/** The plugin's log line once the camera's metadata types are asked for: the host runs. */
constexpr const char* kTypesAsked = "NeededMetadataTypes";

constexpr const char* kThreadsLeftLine =
    "vms-host: threads of the plugin are still running; the library stays loaded";

/** The count line of the records not written. */
constexpr const char* kNotWrittenStart = "vms-host: records not written to standard output";
/** Its cause: the reader did not take them, or a write failed (the system's text of its error). */
const std::regex kNotWrittenLine("^vms-host: records not written to standard output, (whose "
                                 "reader did not take them|where a write failed \\((.+)\\)): "
                                 "([0-9]+) \\(([0-9]+) past the limit of ([0-9]+) bytes held "
                                 "for it, ([0-9]+) still held at the end\\)$");

/** The default limit of the bytes held for the reader: 64 MiB. */
constexpr unsigned long long kDefaultHoldLimit = 64 * 1024 * 1024;

/** The plugin with a thread that never ends (tests/vms_host.cmake). */
std::string strayThreadPlugin() { return QARC_STRAY_THREAD_PLUGIN; }

/** What a count line says. */
struct NotWritten
{
    std::string writeError; //< The text of the error of a write that failed; empty: none.
    unsigned long long total = 0;
    unsigned long long pastLimit = 0;
    unsigned long long limit = 0;
    unsigned long long held = 0;
};

/** What a count line says, or none for another line or one whose numbers do not add up. */
std::optional<NotWritten> notWrittenOf(const std::string& line)
{
    std::smatch match;
    if (!std::regex_match(line, match, kNotWrittenLine))
        return std::nullopt;
    const NotWritten said{match[2], std::stoull(match[3]), std::stoull(match[4]),
        std::stoull(match[5]), std::stoull(match[6])};
    if (said.total != said.pastLimit + said.held)
        return std::nullopt;
    return said;
}

class VmsHostExitTest: public VmsHostFixture
{
protected:
    /** The options of a camera that is not there: its link retries, and no metadata comes. */
    std::vector<std::string> noCameraOptions(const std::string& plugin) const
    {
        return {"--plugin", plugin, "--home", pluginHome(), "--url",
            "http://127.0.0.1:" + std::to_string(m_noCamera.port()), "--id", kDeviceId,
            "--silence-notice", "0"};
    }

    /** The records of a run of these options whose reader takes everything. */
    std::vector<Json> allRecords(std::vector<std::string> options)
    {
        options.insert(options.end(), {"--duration", "1"});
        EXPECT_EQ(runHostWith(options)->waitForExit(kExitTimeout), std::optional<int>(0))
            << transcript();
        return records(out());
    }

    /**
     * Waits for vms-host's exit with status 4; what its one line, which counts the records not
     * written, says. None, with the failure noted, when it is not so.
     */
    std::optional<NotWritten> countedAtTheExit(ChildProcess* host, const std::string& context)
    {
        const std::optional<int> status = host->waitForExit(kExitTimeout);
        const std::vector<std::string> lines = hostErrorLines(err());
        const std::optional<NotWritten> said =
            lines.size() == 1 ? notWrittenOf(lines[0]) : std::nullopt;
        if (status != std::optional<int>(kExitRecordsNotWritten) || !said)
        {
            ADD_FAILURE() << context << ": exit status " << (status ? *status : -1)
                          << transcript();
        }
        return status == std::optional<int>(kExitRecordsNotWritten) ? said : std::nullopt;
    }

    camsim::RefusingPort m_noCamera;
};

TEST_F(VmsHostExitTest, AReaderThatTakesNothingHoldsNoEndAndWhatItMissedIsCounted)
{
    const std::vector<std::string> options = noCameraOptions(pluginPath());
    const std::vector<Json> all = allRecords(options);
    ASSERT_GT(readFile(out()).size(), static_cast<size_t>(kSmallPipe))
        << "the run must write more than the pipe takes";

    const struct
    {
        const char* name;
        std::vector<std::string> options;
        int signal; //< 0: none, the duration ends the run.
    } cases[] = {
        {"the end of --duration", {"--duration", "1"}, 0},
        {"SIGTERM", {"--duration", "0"}, SIGTERM},
        {"SIGINT", {"--duration", "0"}, SIGINT},
    };
    for (const auto& c: cases)
    {
        OutputPipe pipe(kSmallPipe);
        ASSERT_TRUE(pipe.isOpen());
        ASSERT_EQ(pipe.capacity(), kSmallPipe);
        std::vector<std::string> runOptions = options;
        runOptions.insert(runOptions.end(), c.options.begin(), c.options.end());
        auto host = runHostWith(runOptions, {}, "", pipe.childPath());
        pipe.closeWriteEnd();
        if (c.signal)
        {
            ASSERT_TRUE(waitForLine(err(), kTypesAsked, kSceneTimeout))
                << "case: " << c.name << transcript();
            host->signal(c.signal);
        }
        const std::optional<NotWritten> notWritten =
            countedAtTheExit(host.get(), std::string("case: ") + c.name);
        ASSERT_TRUE(notWritten) << "case: " << c.name;
        EXPECT_EQ(notWritten->writeError, "") << "case: " << c.name;
        EXPECT_EQ(notWritten->limit, kDefaultHoldLimit) << "case: " << c.name;
        EXPECT_EQ(notWritten->pastLimit, 0u) << "case: " << c.name;
        EXPECT_GT(notWritten->held, 0u) << "case: " << c.name;

        // Each record reached the pipe whole or is counted; the last line may be cut off.
        ASSERT_TRUE(pipe.readToEnd(kExitTimeout)) << "case: " << c.name;
        const std::vector<std::string> written = completeLines(pipe.text());
        ASSERT_EQ(written.size() + notWritten->total, all.size()) << "case: " << c.name;
        for (size_t i = 0; i < written.size(); ++i)
        {
            EXPECT_EQ(Json::parse(written[i], nullptr, false), all[i])
                << "case: " << c.name << ", record " << i;
        }
    }
}

/** A launcher for runHostWith() that runs vms-host with a redirection of the shell's (`>&-`). */
std::vector<std::string> redirected(const std::string& redirection)
{
    return {"/bin/sh", "-c", "exec \"$@\" " + redirection, "sh"};
}

TEST_F(VmsHostExitTest, AFailedWriteToStandardOutputIsSaidAndItsRecordsCounted)
{
    // Only a reader that went away (`| head`) ends the output without a word. Any other failed
    // write is said with its cause, and all the records of the run are counted: none went
    // elsewhere. A closed standard output is /dev/null open for reading, not the next file the
    // process opens (a socket of libcurl's).
    const std::vector<std::string> options = noCameraOptions(pluginPath());
    const std::vector<Json> all = allRecords(options);
    const std::string readOnly = m_dir.file("read-only");
    const std::string kept = "kept\n";
    std::ofstream(readOnly) << kept;
    const struct
    {
        const char* name;
        std::string outPath; //< Empty: out().
        std::string redirection; //< Of the shell, after outPath is opened; empty: none.
        int error;
    } cases[] = {
        {"a full disk", "/dev/full", "", ENOSPC},
        {"standard output open for reading only", "", "1</dev/null", EBADF},
        {"a file open for reading only", "", "1<'" + readOnly + "'", EBADF},
        {"a closed standard output", "", ">&-", EBADF},
    };
    for (const auto& c: cases)
    {
        std::vector<std::string> runOptions = options;
        runOptions.insert(runOptions.end(), {"--duration", "1"});
        auto host = runHostWith(runOptions, {}, "", c.outPath,
            c.redirection.empty() ? std::vector<std::string>() : redirected(c.redirection));
        const std::optional<NotWritten> notWritten =
            countedAtTheExit(host.get(), std::string("case: ") + c.name);
        ASSERT_TRUE(notWritten) << "case: " << c.name;
        EXPECT_EQ(notWritten->writeError, std::strerror(c.error)) << "case: " << c.name;
        EXPECT_EQ(notWritten->total, all.size()) << "case: " << c.name;
        EXPECT_EQ(notWritten->pastLimit, 0u) << "case: " << c.name;
    }
    EXPECT_EQ(readFile(readOnly), kept);
}

TEST_F(VmsHostExitTest, ClosedStandardDescriptorsGetDevNullSoThatNoOtherFileTakesThem)
{
    // The stop waits for the plugin's stray thread until the test ends vms-host: a closed
    // standard output ends the run at once, and its descriptor is looked at in the stop.
    constexpr const char* kStraysWaitMs = "600000";
    const auto recordsCame = [this]()
    {
        return waitForRecord(
            out(), [](const Json& record) { return isKind(record, "compatible"); },
            kSceneTimeout);
    };
    const auto stopCame = [this]()
    { return waitForLine(err(), "Device agent fully destroyed.", kSceneTimeout).has_value(); };
    const struct
    {
        const char* name;
        int descriptor;
        std::string redirection;
        std::function<bool()> running; //< Waits until the plugin has opened files of its own.
    } cases[] = {
        {"standard input", STDIN_FILENO, "<&-", recordsCame},
        {"standard output", STDOUT_FILENO, ">&-", stopCame},
        {"standard error", STDERR_FILENO, "2>&-", recordsCame},
    };
    for (const auto& c: cases)
    {
        std::vector<std::string> options = noCameraOptions(strayThreadPlugin());
        options.insert(options.end(), {"--duration", "1", "--plugin-threads-wait", kStraysWaitMs});
        auto host = runHostWith(options, {}, "", "", redirected(c.redirection));
        ASSERT_TRUE(c.running()) << "case: " << c.name << transcript();
        const std::string link =
            "/proc/" + std::to_string(host->pid()) + "/fd/" + std::to_string(c.descriptor);
        char target[PATH_MAX] = {};
        const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
        EXPECT_EQ(std::string(target, static_cast<size_t>(std::max<ssize_t>(size, 0))),
            "/dev/null")
            << "case: " << c.name;
        host->signal(SIGKILL);
        EXPECT_TRUE(host->waitForExit(kExitTimeout)) << "case: " << c.name;
    }
}

TEST_F(VmsHostExitTest, RecordsPastTheHoldLimitAreCountedAndTheOthersKeepTheirOrder)
{
    // Less than the engine's manifest: that record and others find the limit's worth held.
    constexpr unsigned long long kLimit = 1000;
    std::vector<std::string> options = noCameraOptions(pluginPath());
    const std::vector<Json> all = allRecords(options);
    options.insert(options.end(),
        {"--output-hold-limit", std::to_string(kLimit), "--duration", "1"});
    auto host = runHostWith(options);
    const std::optional<NotWritten> notWritten = countedAtTheExit(host.get(), "the run");
    ASSERT_TRUE(notWritten);
    EXPECT_EQ(notWritten->limit, kLimit);
    EXPECT_GT(notWritten->pastLimit, 0u);
    EXPECT_EQ(notWritten->held, 0u) << "the reader took all the others";

    // The records kept are those of the whole run, in its order, with gaps.
    const std::vector<Json> written = records(out());
    EXPECT_EQ(written.size() + notWritten->total, all.size()) << transcript();
    size_t next = 0;
    for (const Json& record: written)
    {
        while (next < all.size() && all[next] != record)
            ++next;
        EXPECT_LT(next++, all.size()) << "not in the run's order: " << record.dump();
    }
}

/** The target id in a track id: its last segment, as the plugin makes it. */
unsigned long long targetIdOf(const Json& item)
{
    const std::string trackId = item.value("trackId", "");
    return std::stoull(trackId.substr(trackId.rfind('-') + 1), nullptr, 16);
}

TEST_F(VmsHostExitTest, AReaderThatIsOnlySlowGetsEveryRecordInOrder)
{
    // Many target lists while the reader takes nothing, then read in small bites.
    constexpr int kDocuments = 200;
    constexpr size_t kBite = 64;
    startCamera("answer /GetSmartTripwireConfig builtin:tripwire-config\n"
                "answer /GetSmartPerimeterConfig builtin:perimeter-config\n"
                "answer /GetSmartVfdConfig builtin:vfd-config\n");
    OutputPipe pipe(kSmallPipe);
    ASSERT_TRUE(pipe.isOpen());
    auto host = runHostWith({"--plugin", pluginPath(), "--home", pluginHome(), "--url",
                                cameraUrl(), "--id", kDeviceId, "--duration", "0",
                                "--silence-notice", "0"},
        {}, "", pipe.childPath());
    pipe.closeWriteEnd();
    ASSERT_TRUE(m_camera.waitForLongConnections(1,
        std::chrono::duration_cast<std::chrono::milliseconds>(kSceneTimeout).count()))
        << transcript();
    for (int i = 1; i <= kDocuments; ++i)
    {
        docs::Target target;
        target.id = i;
        m_camera.push(docs::targetList(docs::Header(), {target}));
    }

    const auto targets = [](const std::string& text)
    {
        std::vector<unsigned long long> ids;
        for (const std::string& line: completeLines(text))
        {
            const Json record = Json::parse(line, nullptr, /*allow_exceptions*/ false);
            for (const Json& item: isKind(record, "objects") ? record.at("items") : Json::array())
                ids.push_back(targetIdOf(item));
        }
        return ids;
    };
    // Looked at after every bite: counted without parsing, which would cost the square of the
    // records (too slow under a sanitizer on a loaded machine); parsed once at the end.
    const auto objectLines = [](const std::string& text)
    {
        static const std::string kObjects = "{\"kind\":\"objects\"";
        size_t count = 0;
        for (size_t start = 0, end = 0; (end = text.find('\n', start)) != std::string::npos;
            start = end + 1)
        {
            count += text.compare(start, kObjects.size(), kObjects) == 0;
        }
        return count;
    };
    EXPECT_TRUE(pipe.readUntil(
        [&](const std::string& text) { return objectLines(text) >= kDocuments; },
        kSceneTimeout, kBite))
        << pipe.text() << transcript();
    host->signal(SIGINT);
    EXPECT_TRUE(pipe.readToEnd(kExitTimeout)) << transcript();
    ASSERT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(0)) << transcript();
    EXPECT_TRUE(hostErrorLines(err()).empty()) << transcript();

    std::vector<unsigned long long> expected;
    for (int i = 1; i <= kDocuments; ++i)
        expected.push_back(static_cast<unsigned long long>(i));
    EXPECT_EQ(targets(pipe.text()), expected);
    const std::vector<std::string> lines = completeLines(pipe.text());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Json::parse(lines.back(), nullptr, false),
        (Json{{"kind", "stopped"}, {"device", kDeviceId}}));
}

TEST_F(VmsHostExitTest, AStopThatLeavesThreadsOfThePluginHasItsOwnStatusAndTheFirstCauseWins)
{
    // A bad setting or a failed start comes first; records not written come after the stop.
    const struct
    {
        const char* name;
        std::string plugin;
        std::vector<std::string> options;
        bool readerTakesNothing;
        int exitCode;
        std::vector<std::string> lines; //< The starts of vms-host's lines, in their order.
    } cases[] = {
        {"a run", strayThreadPlugin(), {"--duration", "1"}, false, kExitPluginThreadsLeft,
            {kThreadsLeftLine}},
        {"a run whose reader takes nothing", strayThreadPlugin(), {"--duration", "1"}, true,
            kExitPluginThreadsLeft, {kThreadsLeftLine, kNotWrittenStart}},
        {"a bad setting", strayThreadPlugin(), {"--setting", "Colour=red"}, false,
            kExitBadOptions,
            {"vms-host: camera cam-e2e: unknown setting \"Colour\"", kThreadsLeftLine}},
        {"an incompatible camera", strayThreadPlugin(), {"--vendor", "Acme"}, false,
            kExitFailure,
            {"vms-host: camera cam-e2e (vendor \"Acme\", model \"Q-Arc IPC\") is not compatible",
                kThreadsLeftLine}},
        // The failure's line waits for the reader, the end has what is left of its grace.
        {"an incompatible camera whose reader takes nothing", strayThreadPlugin(),
            {"--vendor", "Acme"}, true, kExitFailure,
            {"vms-host: camera cam-e2e (vendor \"Acme\", model \"Q-Arc IPC\") is not compatible",
                kThreadsLeftLine, kNotWrittenStart}},
        // The plugin's own threads end with the stop.
        {"a run of the plugin as it is", pluginPath(), {"--duration", "1"}, false, 0, {}},
    };
    for (const auto& c: cases)
    {
        std::vector<std::string> options = noCameraOptions(c.plugin);
        options.insert(options.end(), c.options.begin(), c.options.end());
        // The stray thread never ends: any wait for it is as good as the default's 10 s.
        if (c.plugin != pluginPath())
            options.insert(options.end(), {"--plugin-threads-wait", "0"});
        OutputPipe pipe(kSmallPipe);
        auto host = runHostWith(options, {}, "", c.readerTakesNothing ? pipe.childPath() : "");
        pipe.closeWriteEnd();
        ASSERT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(c.exitCode))
            << "case: " << c.name << transcript();
        const std::vector<std::string> lines = hostErrorLines(err());
        ASSERT_EQ(lines.size(), c.lines.size()) << "case: " << c.name << transcript();
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << "case: " << c.name << "\n" << lines[i];
    }
}

TEST_F(VmsHostExitTest, AFailedStartWritesItsLineAfterTheRecordsThatCameBeforeIt)
{
    // Standard output and error into one pipe, as to one terminal.
    const struct
    {
        const char* name;
        std::vector<std::string> options;
        std::string line; //< The start of the failure's line.
        std::vector<std::string> kinds; //< The records before it.
    } cases[] = {
        {"an incompatible camera", {"--vendor", "Acme"},
            "vms-host: camera cam-e2e (vendor \"Acme\", model \"Q-Arc IPC\") is not compatible",
            {"manifest", "manifest", "compatible"}},
        {"a bad setting", {"--setting", "Colour=red"},
            "vms-host: camera cam-e2e: unknown setting \"Colour\"", {"manifest", "manifest"}},
    };
    for (const auto& c: cases)
    {
        std::vector<std::string> options = noCameraOptions(pluginPath());
        options.insert(options.end(), c.options.begin(), c.options.end());
        OutputPipe pipe;
        ASSERT_TRUE(pipe.isOpen());
        auto host = runHostWith(options, {}, "", pipe.childPath(), {}, pipe.childPath());
        pipe.closeWriteEnd();
        EXPECT_TRUE(pipe.readToEnd(kExitTimeout)) << "case: " << c.name;
        ASSERT_TRUE(host->waitForExit(kExitTimeout)) << "case: " << c.name << "\n" << pipe.text();

        // The plugin's log lines come among them; only the records and vms-host's line count.
        std::vector<std::string> seen;
        for (const std::string& line: completeLines(pipe.text()))
        {
            const Json record = Json::parse(line, nullptr, /*allow_exceptions*/ false);
            if (record.is_object())
                seen.push_back(record.value("kind", ""));
            else if (line.rfind(c.line, 0) == 0)
                seen.push_back(c.line);
        }
        std::vector<std::string> expected = c.kinds;
        expected.push_back(c.line);
        EXPECT_EQ(seen, expected) << "case: " << c.name << "\n" << pipe.text();
    }
}

} // namespace
} // namespace e2e
