// vms-host runs the built plugin against a simulated camera, and fails clearly when it cannot.

#include <map>
#include <regex>
#include <set>

#include "e2e_fixture.h"

namespace e2e {
namespace {

constexpr std::chrono::seconds kExitTimeout{60};
constexpr std::chrono::seconds kSceneTimeout{60};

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

/** The first settings record whose values carry the figures of the camera's zones. */
const Json* settingsWithFigures(const std::vector<Json>& records)
{
    for (const Json& record: records)
    {
        if (isKind(record, "settings") && record["values"].contains("Line 1")
            && record["values"]["Line 1"].contains("figure"))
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
        for (const Json& item: record["items"])
        {
            if (item["isActive"] == true)
                started.insert(item["key"].get<std::string>());
            else if (started.count(item["key"].get<std::string>()))
                stopped.insert(item["key"].get<std::string>());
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
        if (!isKind(record, "objects"))
            continue;
        for (const Json& item: record["items"])
        {
            if (face && !*face && item["typeId"] == "zok.base.Face")
                *face = &item;
        }
        packets += record["items"].size() == 2 ? 1 : 0;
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
    EXPECT_EQ(lines.front()["manifest"]["id"], "Brelo.QArc");
    const Json* engine = findRecord(lines, "manifest", "engine");
    ASSERT_TRUE(engine);
    EXPECT_EQ((*engine)["manifest"]["typeLibrary"]["eventTypes"].size(), 3u);
    const Json* agent = findRecord(lines, "manifest", "deviceAgent");
    ASSERT_TRUE(agent);
    EXPECT_EQ((*agent)["device"], kDeviceId);
    EXPECT_EQ((*agent)["manifest"]["supportedTypes"].size(), 6u);
    const Json* compatible = findRecord(lines, "compatible");
    ASSERT_TRUE(compatible);
    EXPECT_EQ(*compatible, (Json{{"kind", "compatible"}, {"device", kDeviceId}, {"value", true}}));

    // Zones as the camera answered them; ShowZone=Hide reached the agent.
    const Json* settings = settingsWithFigures(lines);
    ASSERT_TRUE(settings) << transcript();
    const Json& values = (*settings)["values"];
    EXPECT_EQ(values["Line 1"]["figure"]["type"], "LineFigure");
    EXPECT_EQ(values["Line 1"]["figure"]["points"], (Json{{0.1, 0.8}, {0.9, 0.8}}));
    EXPECT_EQ(values["Area 1"]["figure"]["points"].size(), 4u);
    EXPECT_EQ(values["Face Recognition Area"]["figure"]["type"], "BoxFigure");
    for (const auto& value: values.items())
        EXPECT_EQ(value.value()["showOnCamera"], false) << value.key();

    // Objects: one stable track per camera target, a face with its four attributes.
    std::map<std::string, std::set<std::string>> tracksByType;
    for (const Json& record: lines)
    {
        if (!isKind(record, "objects"))
            continue;
        for (const Json& item: record["items"])
        {
            const std::string trackId = item["trackId"];
            EXPECT_TRUE(std::regex_match(trackId, kTrackIdPattern)) << trackId;
            tracksByType[item["typeId"]].insert(trackId);
        }
    }
    const Json* face = nullptr;
    EXPECT_GE(targetPackets(lines, &face), 2);
    EXPECT_EQ(tracksByType["nx.base.Person"].size(), 1u);
    EXPECT_EQ(tracksByType["nx.base.Car"].size(), 1u);
    EXPECT_NE(*tracksByType["nx.base.Person"].begin(), *tracksByType["nx.base.Car"].begin());
    ASSERT_TRUE(face) << transcript();
    ASSERT_EQ((*face)["attributes"].size(), 4u);
    EXPECT_EQ((*face)["attributes"][0]["name"], "personListType");
    EXPECT_EQ((*face)["attributes"][0]["value"], "Allow list");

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
        const std::vector<Json> lines = records(out());
        EXPECT_EQ(lines.empty(), c.stage == beforeThePlugin) << "case: " << c.name;
        EXPECT_EQ(static_cast<bool>(findRecord(lines, "manifest", "engine")),
            c.stage != beforeThePlugin)
            << "case: " << c.name;
        EXPECT_EQ(static_cast<bool>(findRecord(lines, "compatible")), c.stage == atTheCamera)
            << "case: " << c.name;
        if (c.stage == atTheCamera)
        {
            EXPECT_EQ((*findRecord(lines, "compatible"))["value"], false) << "case: " << c.name;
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
    EXPECT_EQ((*compatible)["value"], true) << "the sample manifest of ./plugin-home accepts it";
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

} // namespace
} // namespace e2e
