// vms-host runs the built plugin against a simulated camera, and fails clearly when it cannot.

#include <sys/socket.h>

#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "camera_sim_documents.h"
#include "e2e_fixture.h"
#include "loopback_listener.h"

namespace e2e {
namespace {

constexpr std::chrono::seconds kExitTimeout{60};
constexpr std::chrono::seconds kSceneTimeout{60};
/** coreutils' env: runs a program with a signal's default action restored. */
constexpr const char* kEnv = "/usr/bin/env";

const std::regex kTrackIdPattern("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");

const Json* findRecord(const std::vector<Json>& records, const char* kind, const char* which = "")
{
    for (const Json& record: records)
    {
        if (isKind(record, kind) && (!*which || record.value("which", "") == which))
            return &record;
    }
    return nullptr;
}

/**
 * The first settings record whose values carry the figures of the camera's lines, areas and face
 * area: the answers come one by one, and a record may rightly hold the lines' figures alone.
 */
const Json* settingsWithFigures(const std::vector<Json>& records)
{
    for (const Json& record: records)
    {
        if (isKind(record, "settings") && valueAt(record, "/values/Line 1/figure").is_object()
            && valueAt(record, "/values/Area 1/figure").is_object()
            && valueAt(record, "/values/Face Recognition Area/figure").is_object())
        {
            return &record;
        }
    }
    return nullptr;
}

/** Keys of events that started and later stopped under the same key. */
std::set<std::string> startedThenStopped(const std::vector<Json>& records)
{
    std::set<std::string> started;
    std::set<std::string> stopped;
    for (const Json& record: records)
    {
        if (!isKind(record, "events"))
            continue;
        for (const Json& item: valueAt(record, "/items"))
        {
            const std::string key = item.value("key", "");
            if (item.value("isActive", false))
                started.insert(key);
            else if (started.count(key))
                stopped.insert(key);
        }
    }
    return stopped;
}

/** Object packets of the two tracked targets, and the first face object. */
int targetPackets(const std::vector<Json>& records, const Json** face = nullptr)
{
    int packets = 0;
    for (const Json& record: records)
    {
        if (!isKind(record, "objects") || !record.contains("items"))
            continue;
        const Json& items = record.at("items");
        for (const Json& item: items)
        {
            if (face && !*face && item.value("typeId", "") == "zok.base.Face")
                *face = &item;
        }
        packets += items.size() == 2 ? 1 : 0;
    }
    return packets;
}

/** Everything that one loop of the scenario shows has reached vms-host. */
bool sawTheWholeScenario(const std::vector<Json>& records)
{
    const Json* face = nullptr;
    const std::set<std::string> events = startedThenStopped(records);
    return settingsWithFigures(records) && targetPackets(records, &face) >= 2 && face
        && events.count("nx.brelo_zok.PEA.perimeterAlarm_1")
        && events.count("nx.brelo_zok.PEA.tripwireAlarm_1");
}

/**
 * The long-poll port of cameras that answer no subscription and hold every unsubscription until
 * `expected` of them are open at once; then it answers them all. An unsubscription that its
 * client gives up on before that (at its time-out) is counted as abandoned. Served on 127.0.0.1
 * by a thread of its own, stopped and joined by the destructor.
 */
class UnsubscriptionGate
{
public:
    explicit UnsubscriptionGate(int expected): m_expected(expected) {}

    ~UnsubscriptionGate()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        for (const Connection& connection: m_connections)
            close(connection.fd);
    }

    UnsubscriptionGate(const UnsubscriptionGate&) = delete;
    UnsubscriptionGate& operator=(const UnsubscriptionGate&) = delete;

    bool start()
    {
        if (m_listener.port() == 0)
            return false;
        m_thread = std::thread([this] { run(); });
        return true;
    }

    int port() const { return m_listener.port(); }
    int subscriptions() const { return m_subscriptions; }
    int unsubscriptions() const { return m_unsubscriptions; }
    int mostOpenAtOnce() const { return m_mostOpenAtOnce; }
    int abandoned() const { return m_abandoned; }
    bool answered() const { return m_answered; }

private:
    enum class State { reading, subscribed, held, answered };
    struct Connection
    {
        int fd = -1;
        State state = State::reading;
        std::string head;
    };

    static constexpr int kPollMs = 20; //< Bounds how late the thread sees m_stopping.

    void run()
    {
        while (!m_stopping)
        {
            std::vector<pollfd> watched = {{m_listener.descriptor(), POLLIN, 0}};
            for (const Connection& connection: m_connections)
                watched.push_back({connection.fd, POLLIN, 0});
            if (poll(watched.data(), watched.size(), kPollMs) <= 0)
                continue;
            for (size_t i = m_connections.size(); i > 0; --i)
            {
                if (watched[i].revents != 0)
                    serve(i - 1);
            }
            if (watched[0].revents & POLLIN)
                acceptAll();
        }
    }

    void acceptAll()
    {
        for (int fd; (fd = m_listener.accept(0, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            m_connections.push_back({fd, State::reading, ""});
    }

    /** Reads what has come; the client's close ends the connection. */
    void serve(size_t index)
    {
        Connection& connection = m_connections[index];
        char buffer[4096];
        const ssize_t got = recv(connection.fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (got <= 0)
        {
            if (connection.state == State::held)
            {
                ++m_abandoned;
                --m_open;
            }
            close(connection.fd);
            m_connections.erase(m_connections.begin() + static_cast<long>(index));
            return;
        }
        if (connection.state != State::reading)
            return; //< A body, or what follows an answer.
        connection.head.append(buffer, static_cast<size_t>(got));
        if (connection.head.find("\r\n\r\n") == std::string::npos)
            return;
        if (connection.head.rfind("POST /SetSubscribe", 0) == 0)
        {
            connection.state = State::subscribed; //< Open and silent.
            ++m_subscriptions;
            return;
        }
        connection.state = State::held;
        ++m_unsubscriptions;
        m_mostOpenAtOnce = std::max<int>(m_mostOpenAtOnce, ++m_open);
        if (m_answered || m_open >= m_expected)
            answerAllHeld();
    }

    void answerAllHeld()
    {
        const std::string body = camsim::documents::unsubscribeAnswer();
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n"
            + body;
        for (Connection& connection: m_connections)
        {
            if (connection.state != State::held)
                continue;
            // Small enough for the socket's buffer; the client closes once it has read it.
            (void) !send(connection.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            shutdown(connection.fd, SHUT_WR);
            connection.state = State::answered;
            --m_open;
        }
        m_answered = true;
    }

    const int m_expected;
    const test::LoopbackListener m_listener;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::vector<Connection> m_connections; //< The thread's own.
    int m_open = 0; //< Unsubscriptions held now; the thread's own.
    std::atomic<int> m_subscriptions{0};
    std::atomic<int> m_unsubscriptions{0};
    std::atomic<int> m_mostOpenAtOnce{0};
    std::atomic<int> m_abandoned{0};
    std::atomic<bool> m_answered{false};
};

using VmsHostTest = VmsHostFixture;

TEST_F(VmsHostTest, RunsThePluginThroughItsWholeLife)
{
    startCamera(std::string("credentials admin s3cret\n") + kLoopScenario);
    auto host = runHost({"--url", cameraUrl(), "--setting", "ShowZone=Hide", "--duration", "0"},
        {"QARC_PASSWORD=s3cret"});
    EXPECT_TRUE(waitForRecords(out(), sawTheWholeScenario, kSceneTimeout)) << transcript();
    host->signal(SIGINT);
    ASSERT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(0)) << transcript();

    const std::vector<Json> lines = records(out());
    ASSERT_FALSE(lines.empty()) << transcript();
    for (const Json& record: lines)
        ASSERT_TRUE(record.is_object()) << "every line is one JSON object" << transcript();
    EXPECT_TRUE(hostErrorLines(err()).empty()) << transcript();

    // Manifests and compatibility, in the order the host asks for them.
    EXPECT_EQ(lines.front().value("which", ""), "plugin");
    EXPECT_EQ(valueAt(lines.front(), "/manifest/id"), "Brelo.QArc");
    const Json* engine = findRecord(lines, "manifest", "engine");
    ASSERT_TRUE(engine);
    EXPECT_EQ(valueAt(*engine, "/manifest/typeLibrary/eventTypes").size(), 3u);
    const Json* agent = findRecord(lines, "manifest", "deviceAgent");
    ASSERT_TRUE(agent);
    EXPECT_EQ(valueAt(*agent, "/device"), kDeviceId);
    EXPECT_EQ(valueAt(*agent, "/manifest/supportedTypes").size(), 6u);
    const Json* compatible = findRecord(lines, "compatible");
    ASSERT_TRUE(compatible);
    EXPECT_EQ(*compatible, (Json{{"kind", "compatible"}, {"device", kDeviceId}, {"value", true}}));

    // Zones as the camera answered them; ShowZone=Hide reached the agent.
    const Json* settings = settingsWithFigures(lines);
    ASSERT_TRUE(settings) << transcript();
    const Json values = valueAt(*settings, "/values");
    EXPECT_EQ(valueAt(values, "/Line 1/figure/type"), "LineFigure");
    EXPECT_EQ(valueAt(values, "/Line 1/figure/points"), (Json{{0.1, 0.8}, {0.9, 0.8}}));
    EXPECT_EQ(valueAt(values, "/Area 1/figure/points").size(), 4u);
    EXPECT_EQ(valueAt(values, "/Face Recognition Area/figure/type"), "BoxFigure");
    for (const auto& value: values.items())
        EXPECT_EQ(valueAt(value.value(), "/showOnCamera"), false) << value.key();

    // Objects: one stable track per camera target, a face with its four attributes.
    std::map<std::string, std::set<std::string>> tracksByType;
    for (const Json& record: lines)
    {
        if (!isKind(record, "objects"))
            continue;
        for (const Json& item: valueAt(record, "/items"))
        {
            const std::string trackId = item.value("trackId", "");
            EXPECT_TRUE(std::regex_match(trackId, kTrackIdPattern)) << trackId;
            tracksByType[item.value("typeId", "")].insert(trackId);
        }
    }
    const Json* face = nullptr;
    EXPECT_GE(targetPackets(lines, &face), 2);
    EXPECT_EQ(tracksByType["nx.base.Person"].size(), 1u);
    EXPECT_EQ(tracksByType["nx.base.Car"].size(), 1u);
    EXPECT_NE(*tracksByType["nx.base.Person"].begin(), *tracksByType["nx.base.Car"].begin());
    ASSERT_TRUE(face) << transcript();
    ASSERT_EQ(valueAt(*face, "/attributes").size(), 4u);
    EXPECT_EQ(valueAt(*face, "/attributes/0/name"), "personListType");
    EXPECT_EQ(valueAt(*face, "/attributes/0/value"), "Allow list");

    // Events that start and then stop under the same key.
    const std::set<std::string> events = startedThenStopped(lines);
    EXPECT_EQ(events.count("nx.brelo_zok.PEA.perimeterAlarm_1"), 1u) << transcript();
    EXPECT_EQ(events.count("nx.brelo_zok.PEA.tripwireAlarm_1"), 1u);

    // A clean end: the link unsubscribed, the agent released last.
    EXPECT_EQ(lines.back(), (Json{{"kind", "stopped"}, {"device", kDeviceId}}));
    EXPECT_FALSE(m_camera.requestsTo("/SetUnSubscribe").empty());
}

TEST_F(VmsHostTest, FailsWithOneClearLine)
{
    // Exit 2 for options and settings, checked before any camera starts; 1 for the plugin or a
    // camera. A setting is checked against the engine's settings model, so the plugin loads.
    enum Stage { beforeThePlugin, beforeTheCameras, atTheCamera };
    const struct
    {
        const char* name;
        std::vector<std::string> options; //< Those of the test come first; later ones win.
        int exitCode;
        std::string message; //< The start of the one line vms-host writes.
        Stage stage; //< What has been printed when it fails.
        const char* hidden = nullptr; //< A text the line must not hold: a password.
    } cases[] = {
        {"missing plugin file",
            {"--url", "http://127.0.0.1:9", "--plugin", "/nonexistent/libBrelo Q-Arc.so"}, 1,
            "vms-host: cannot load the plugin \"/nonexistent/libBrelo Q-Arc.so\": ",
            beforeThePlugin},
        {"library without the entry point",
            {"--url", "http://127.0.0.1:9", "--plugin", foreignLibrary()}, 1,
            "vms-host: \"" + foreignLibrary() + "\" is no plugin: missing entry point createNxPlugin",
            beforeThePlugin},
        // Not looked up on the library search path, where libc.so.6 is.
        {"plugin name without a slash is a file here",
            {"--url", "http://127.0.0.1:9", "--plugin", "libc.so.6"}, 1,
            "vms-host: cannot load the plugin \"./libc.so.6\": ", beforeThePlugin},
        {"camera of another vendor", {"--url", "http://127.0.0.1:9", "--vendor", "Acme"}, 1,
            "vms-host: camera cam-e2e (vendor \"Acme\", model \"Q-Arc IPC\") is not compatible",
            atTheCamera},
        {"camera of another model", {"--url", "http://127.0.0.1:9", "--model", "Q-Arc NVR"}, 1,
            "vms-host: camera cam-e2e (vendor \"Brelo\", model \"Q-Arc NVR\") is not compatible",
            atTheCamera},
        {"bad channel", {"--url", "http://127.0.0.1:9", "--channel", "-1"}, 2,
            "vms-host: bad --channel", beforeThePlugin},
        {"unknown option with a value", {"--url", "http://127.0.0.1:9", "--colour", "red"}, 2,
            "vms-host: unknown option --colour (", beforeThePlugin},
        {"unknown option last", {"--url", "http://127.0.0.1:9", "--bogus"}, 2,
            "vms-host: unknown option --bogus (", beforeThePlugin},
        {"known option without its value", {"--url", "http://127.0.0.1:9", "--login"}, 2,
            "vms-host: missing value after --login", beforeThePlugin},
        {"no camera", {}, 2, "vms-host: no camera: give its address with --url",
            beforeThePlugin},
        {"url without a scheme", {"--url", "127.0.0.1:8080"}, 2,
            "vms-host: bad --url \"127.0.0.1:8080\": give it as http://HOST[:PORT]",
            beforeThePlugin},
        {"url of another scheme", {"--url", "https://127.0.0.1"}, 2,
            "vms-host: bad --url \"https://127.0.0.1\": the scheme must be http",
            beforeThePlugin},
        {"url without a host", {"--url", "http://:8080/"}, 2,
            "vms-host: bad --url \"http://:8080/\": no host", beforeThePlugin},
        {"url with a bad port", {"--url", "http://127.0.0.1:http"}, 2,
            "vms-host: bad --url \"http://127.0.0.1:http\": the port must be", beforeThePlugin},
        // The plugin would not use them, and the camera would answer 401 without a hint.
        {"url with a login and password", {"--url", "http://admin:pa55word@127.0.0.1:9"}, 2,
            "vms-host: bad --url: it holds a login or password, which the plugin does not take "
            "from it: give them with --login and QARC_PASSWORD (or --password)",
            beforeThePlugin, "pa55word"},
        {"url with a login", {"--url", "http://admin@127.0.0.1"}, 2,
            "vms-host: bad --url: it holds a login or password", beforeThePlugin},
        // A password that holds a "/" makes the rest look like a path.
        {"url with a password that holds a slash", {"--url", "http://admin:pa/55@127.0.0.1"}, 2,
            "vms-host: bad --url: it holds a login or password", beforeThePlugin, "pa/55"},
        {"url of another scheme with a password", {"--url", "https://admin:pa55word@127.0.0.1"}, 2,
            "vms-host: bad --url: it holds a login or password", beforeThePlugin, "pa55word"},
        {"setting the model lacks", {"--url", "http://127.0.0.1:9", "--setting", "Colour=red"}, 2,
            "vms-host: camera cam-e2e: unknown setting \"Colour\"; the settings model has "
            "ShowZone, Area 1, Area 2, Area 3, Area 4, Line 1, Line 2, Line 3, Line 4, "
            "Face Recognition Area",
            beforeTheCameras},
        {"choice the model does not list",
            {"--url", "http://127.0.0.1:9", "--setting", "ShowZone=Banana"}, 2,
            "vms-host: camera cam-e2e: bad value \"Banana\" for the setting ShowZone; it takes "
            "Default, Show, Hide",
            beforeTheCameras},
        // The values are the model's own, letter case included.
        {"choice in other letters", {"--url", "http://127.0.0.1:9", "--setting", "ShowZone=hide"},
            2, "vms-host: camera cam-e2e: bad value \"hide\"", beforeTheCameras},
    };
    for (const auto& c: cases)
    {
        auto host = runHost(c.options);
        ASSERT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(c.exitCode))
            << "case: " << c.name << transcript();
        const std::vector<std::string> errors = hostErrorLines(err());
        ASSERT_EQ(errors.size(), 1u) << "case: " << c.name << transcript();
        EXPECT_EQ(errors[0].rfind(c.message, 0), 0u) << "case: " << c.name << "\n" << errors[0];
        if (c.hidden)
        {
            EXPECT_EQ(readFile(err()).find(c.hidden), std::string::npos)
                << "case: " << c.name << "\n" << errors[0];
        }
        const std::vector<Json> lines = records(out());
        EXPECT_EQ(lines.empty(), c.stage == beforeThePlugin) << "case: " << c.name;
        EXPECT_EQ(static_cast<bool>(findRecord(lines, "manifest", "engine")),
            c.stage != beforeThePlugin)
            << "case: " << c.name;
        EXPECT_EQ(static_cast<bool>(findRecord(lines, "compatible")), c.stage == atTheCamera)
            << "case: " << c.name;
        if (c.stage == atTheCamera)
        {
            EXPECT_EQ(valueAt(*findRecord(lines, "compatible"), "/value"), false)
                << "case: " << c.name;
        }
        EXPECT_FALSE(findRecord(lines, "stopped")) << "case: " << c.name;
    }
}

TEST_F(VmsHostTest, TakesAPluginNamedInTheCurrentFolderWithItsHomeBesideIt)
{
    const std::string pluginDir = pluginPath().substr(0, pluginPath().rfind('/'));
    const std::string pluginFile = pluginPath().substr(pluginDir.size() + 1);
    auto host = runHostWith(
        {"--plugin", pluginFile, "--url", "http://127.0.0.1:9", "--id", kDeviceId, "--duration",
            "1"},
        {}, pluginDir);
    ASSERT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(0)) << transcript();
    const std::vector<Json> lines = records(out());
    const Json* compatible = findRecord(lines, "compatible");
    ASSERT_TRUE(compatible) << transcript();
    EXPECT_EQ(valueAt(*compatible, "/value"), true)
        << "the sample manifest of ./plugin-home accepts it";
}

TEST_F(VmsHostTest, SaysSoWhenACameraGivesNoMetadata)
{
    // The camera answers its port configuration, but no rule and no stream.
    startCamera("");
    const struct
    {
        const char* name;
        std::vector<std::string> options;
        bool onStandardOutput; //< The readable form has it among its lines.
    } cases[] = {
        {"json lines", {}, false},
        {"readable", {"--pretty"}, true},
    };
    for (const auto& c: cases)
    {
        std::vector<std::string> options = {"--url", cameraUrl(), "--silence-notice", "1"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        auto host = runHost(options);
        const std::string expected = (c.onStandardOutput ? std::string(" ") + kDeviceId + " "
                                                         : "vms-host: camera " + std::string(kDeviceId) + ": ")
            + "no metadata 1 s after its start; the plugin's log lines for it "
            "(tag [127.0.0.1]) go to standard error, the file " + err();
        const auto line = waitForLine(
            c.onStandardOutput ? out() : err(), "no metadata", std::chrono::seconds(60));
        ASSERT_TRUE(line) << "case: " << c.name << transcript();
        EXPECT_NE(line->find(expected), std::string::npos)
            << "case: " << c.name << "\n" << *line;
        host->signal(SIGINT);
        ASSERT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(0))
            << "case: " << c.name << transcript();
        EXPECT_EQ(hostErrorLines(err()).size(), c.onStandardOutput ? 0u : 1u)
            << "case: " << c.name << transcript();
    }
}

TEST_F(VmsHostTest, StopsEveryCameraAtOnce)
{
    // Cameras whose unsubscription is answered only once all of them have asked: stopped one
    // after another, the first one's stop waits for its time-out and gives up.
    constexpr int kCameras = 4;
    UnsubscriptionGate gate(kCameras);
    ASSERT_TRUE(gate.start());
    startCamera("answer /GetSmartTripwireConfig builtin:tripwire-config\n"
                "answer /GetSmartPerimeterConfig builtin:perimeter-config\n");
    camsim::Answer portAnswer;
    portAnswer.body = camsim::documents::portConfig(gate.port(), m_camera.httpPort());
    m_camera.setAnswer("/GetPortConfig", portAnswer);

    std::vector<std::string> options = {"--plugin", pluginPath(), "--home", pluginHome(),
        "--duration", "0", "--silence-notice", "0"};
    for (int i = 1; i <= kCameras; ++i)
        options.insert(options.end(), {"--url", cameraUrl(), "--id", "cam-" + std::to_string(i)});
    auto host = runHostWith(options);
    ASSERT_TRUE(pollUntil([&] { return gate.subscriptions() == kCameras; }, kSceneTimeout))
        << gate.subscriptions() << " subscribed" << transcript();

    host->signal(SIGINT);
    EXPECT_TRUE(pollUntil([&] { return gate.answered() || gate.abandoned() > 0; }, kExitTimeout))
        << transcript();
    EXPECT_EQ(gate.mostOpenAtOnce(), kCameras) << "unsubscriptions in flight at once";
    EXPECT_EQ(gate.abandoned(), 0) << "an unsubscription given up before the others came";
    ASSERT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(0)) << transcript();

    // Released in the order of the cameras, whatever the order their stops ended in.
    std::vector<std::string> stopped;
    for (const Json& record: records(out()))
    {
        if (isKind(record, "stopped"))
            stopped.push_back(record.value("device", ""));
    }
    EXPECT_EQ(stopped, (std::vector<std::string>{"cam-1", "cam-2", "cam-3", "cam-4"}))
        << transcript();
    EXPECT_EQ(gate.unsubscriptions(), kCameras);
    EXPECT_TRUE(hostErrorLines(err()).empty()) << transcript();
}

TEST_F(VmsHostTest, EmptyPacketsAreNoMetadataForTheNotice)
{
    // On another channel than the camera's documents name, the agent hands over only empty
    // event packets (the alarm states of other channels): nothing of the camera's metadata.
    startCamera(kLoopScenario);
    auto host = runHost({"--url", cameraUrl(), "--channel", "1", "--silence-notice", "2"});
    const auto notice = waitForLine(err(), "no metadata", kSceneTimeout);
    EXPECT_TRUE(notice) << transcript();
    EXPECT_TRUE(waitForRecord(out(),
        [](const Json& record)
        { return isKind(record, "events") && valueAt(record, "/items").empty(); },
        kSceneTimeout))
        << "the camera's alarm states came as empty packets" << transcript();
    host->signal(SIGINT);
    ASSERT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(0)) << transcript();
    for (const Json& record: records(out()))
    {
        EXPECT_FALSE(isKind(record, "objects")) << record.dump();
        if (isKind(record, "events"))
        {
            EXPECT_TRUE(valueAt(record, "/items").empty()) << record.dump();
        }
    }
}

TEST_F(VmsHostTest, EndsOnceTheReaderOfItsOutputIsGone)
{
    // As in `vms-host ... | head -c 1`: no signal but SIGPIPE, whose default (the shell's; this
    // process ignores it) ends the process, and the next write fails.
    startCamera(kLoopScenario);
    OutputPipe pipe;
    ASSERT_TRUE(pipe.isOpen());
    auto host = runHostWith({"--plugin", pluginPath(), "--home", pluginHome(), "--url",
                                cameraUrl(), "--duration", "0"},
        {}, "", pipe.childPath(), {kEnv, "--default-signal=PIPE"});
    pipe.closeWriteEnd();
    ASSERT_TRUE(pipe.readUntil([](const std::string& text) { return !text.empty(); },
        kSceneTimeout))
        << transcript();
    pipe.closeReadEnd();
    EXPECT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(0)) << transcript();
    EXPECT_TRUE(hostErrorLines(err()).empty()) << transcript();
}

TEST_F(VmsHostTest, ItsRecordsReachAPipeWhileItRuns)
{
    // One target list, then silence, and no log line of the plugin after it (each one, on
    // standard error, flushes standard output too): the record comes out at the tick's flush,
    // not at the exit (a pipe's stream is buffered by blocks).
    startCamera("answer /GetSmartTripwireConfig builtin:tripwire-config\n"
                "answer /GetSmartPerimeterConfig builtin:perimeter-config\n"
                "push 100 builtin:target-list\n");
    OutputPipe pipe;
    ASSERT_TRUE(pipe.isOpen());
    auto host = runHostWith({"--plugin", pluginPath(), "--home", pluginHome(), "--url",
                                cameraUrl(), "--id", kDeviceId, "--duration", "0"},
        {}, "", pipe.childPath());
    pipe.closeWriteEnd();
    const auto haveObjects = [](const std::string& text)
    {
        for (const std::string& line: completeLines(text))
        {
            if (isKind(Json::parse(line, nullptr, /*allow_exceptions*/ false), "objects"))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(pipe.readUntil(haveObjects, kSceneTimeout))
        << pipe.text() << transcript();
    EXPECT_FALSE(host->waitForExit(std::chrono::milliseconds(0))) << "still running";
    host->signal(SIGINT);
    EXPECT_TRUE(pipe.readToEnd(kExitTimeout)) << transcript();
    ASSERT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(0)) << transcript();
    const std::vector<std::string> lines = completeLines(pipe.text());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Json::parse(lines.back(), nullptr, false),
        (Json{{"kind", "stopped"}, {"device", kDeviceId}}));
}

} // namespace
} // namespace e2e
