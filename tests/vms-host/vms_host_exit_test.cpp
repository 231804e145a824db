// vms-host's end: a reader of its standard output that stops reading neither holds the end nor
// loses what it reads later, and what it was not given is counted; the exit status after a stop
// that leaves threads of the plugin running, and which status wins when several apply; a failed
// start's line after the records that came before it.

#include <csignal>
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
const std::regex kNotWrittenLine("^vms-host: records not written to standard output, whose "
                                 "reader did not take them: ([0-9]+) \\(([0-9]+) past the limit "
                                 "of ([0-9]+) bytes held for it, ([0-9]+) still held at the end\\)$");

/** The default limit of the bytes held for the reader: 64 MiB. */
constexpr unsigned long long kDefaultHoldLimit = 64 * 1024 * 1024;

/** The plugin with a thread that never ends (tests/vms_host.cmake). */
std::string strayThreadPlugin() { return QARC_STRAY_THREAD_PLUGIN; }

/** What a count line says. */
struct NotWritten
{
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
    const NotWritten said{std::stoull(match[1]), std::stoull(match[2]), std::stoull(match[3]),
        std::stoull(match[4])};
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
        ASSERT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(kExitRecordsNotWritten))
            << "case: " << c.name << transcript();

        const std::vector<std::string> lines = hostErrorLines(err());
        ASSERT_EQ(lines.size(), 1u) << "case: " << c.name << transcript();
        const std::optional<NotWritten> notWritten = notWrittenOf(lines[0]);
        ASSERT_TRUE(notWritten) << "case: " << c.name << "\n" << lines[0];
        EXPECT_EQ(notWritten->limit, kDefaultHoldLimit) << "case: " << c.name;
        EXPECT_EQ(notWritten->pastLimit, 0u) << "case: " << c.name;
        EXPECT_GT(notWritten->held, 0u) << "case: " << c.name;

        // Each record reached the pipe whole or is counted; the last line may be cut off.
        ASSERT_TRUE(pipe.readToEnd(kExitTimeout)) << "case: " << c.name;
        const std::vector<std::string> written = completeLines(pipe.text());
        ASSERT_EQ(written.size() + notWritten->total, all.size())
            << "case: " << c.name << "\n" << lines[0];
        for (size_t i = 0; i < written.size(); ++i)
        {
            EXPECT_EQ(Json::parse(written[i], nullptr, false), all[i])
                << "case: " << c.name << ", record " << i;
        }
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
    ASSERT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(kExitRecordsNotWritten))
        << transcript();

    const std::vector<std::string> lines = hostErrorLines(err());
    ASSERT_EQ(lines.size(), 1u) << transcript();
    const std::optional<NotWritten> notWritten = notWrittenOf(lines[0]);
    ASSERT_TRUE(notWritten) << lines[0];
    EXPECT_EQ(notWritten->limit, kLimit);
    EXPECT_GT(notWritten->pastLimit, 0u);
    EXPECT_EQ(notWritten->held, 0u) << "the reader took all the others";

    // The records kept are those of the whole run, in its order, with gaps.
    const std::vector<Json> written = records(out());
    EXPECT_EQ(written.size() + notWritten->total, all.size()) << lines[0];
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
