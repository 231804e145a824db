// The engine: home directory, the loading pass over the compatibility manifests, the
// compatibility answer, device-agent creation and the engine manifest request.

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <nx/kit/utils.h>
#include <nx/sdk/analytics/integration.h>
#include <nx/sdk/device_info.h>
#include <nx/sdk/utility_provider.h>

#include "Integration/engine.h"
#include "Integration/engine_compatible_manifest.h"
#include "device_agent_host.h"
#include "manifest_store_support.h"
#include "test_support.h"

namespace {

using nx::sdk::makePtr;
using nx::sdk::Ptr;
using nx::vms_server_plugins::analytics::Vigrel::Engine;
using nx::vms_server_plugins::analytics::Vigrel::EngineManifestHelper;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

namespace fs = std::filesystem;

// One vendor and one model. The compatibility and creation tests need both to match.
const std::string kBreloManifest =
    R"({"supportedCameraVendors": ["Brelo"], "supportedCameraModels": ["Q-Arc 200"]})";

// Lists a vendor but no models, which is enough for the vendor checks of the loading tests.
std::string vendorManifest(const std::string& vendor)
{
    return R"({"supportedCameraVendors": [")" + vendor + R"("]})";
}

// The three messages expected when a directory holds exactly one manifest: opened, loaded, then
// the count for the directory. The path is the directory text joined with "/".
std::vector<std::string> loadedLines(const std::string& dir, const std::string& name)
{
    const std::string path = dir + "/" + name;
    return {
        "Successfully opened manifest file: " + path,
        "Successfully loaded manifest file: " + path,
        "Loaded 1 manifest files from: " + dir,
    };
}

// Port 9 in the URL is what the creation lines later report as "port: 9".
Ptr<nx::sdk::DeviceInfo> device(const std::string& vendor, const std::string& model)
{
    auto info = makePtr<nx::sdk::DeviceInfo>();
    info->setId("camera-1");
    info->setVendor(vendor);
    info->setModel(model);
    info->setUrl("http://127.0.0.1:9/");
    return info;
}

// Returns the library's own message for the error body raises, so expected lines use the library's
// wording instead of a copy of it. If nothing is raised, "<no error>" makes the later comparison
// fail.
template<typename Body>
std::string libraryErrorText(const Body& body)
{
    try
    {
        body();
    }
    catch (const nlohmann::json::exception& e)
    {
        return e.what();
    }
    return "<no error>";
}

class EngineTest: public test::CleanManifestStore
{
protected:
    /** An engine initialised as the factory does, with the home directory text given. */
    Ptr<Engine> makeEngine(const std::string& homeDir)
    {
        // Built the way the host would: a "{}" manifest, and a utility provider whose home
        // directory is the given text.
        auto integration = makePtr<nx::sdk::analytics::Integration>("{}", nullptr);
        integration->setUtilityProvider(makePtr<nx::sdk::UtilityProvider>(homeDir).get());
        return initialisedEngine(integration);
    }

    Ptr<Engine> initialisedEngine(const Ptr<nx::sdk::analytics::Integration>& integration)
    {
        // Each integration is held until the fixture ends, since initialize receives only the raw
        // pointer.
        m_integrations.push_back(integration);
        auto engine = makePtr<Engine>();
        engine->initialize(integration.get());
        return engine;
    }

    std::string homeDirLine(const std::string& homeDir) const
    {
        // toString writes the text in quoted form, as the compatibility lines show; a null home
        // directory is written as "absent" instead.
        return "Plugin home dir: " + nx::kit::utils::toString(homeDir);
    }

    test::TempDir m_home;
    test::LogCapture m_log;
    std::vector<Ptr<nx::sdk::analytics::Integration>> m_integrations;
};

TEST_F(EngineTest, ListsOnlyRegularJsonFilesDirectlyInTheHomeDir)
{
    const std::string dir = m_home.path();
    m_home.write("a.json", vendorManifest("a"));
    m_home.write("b.JSON", vendorManifest("b"));
    // Only a.json and e.json should load. b.JSON differs in letter case, c.json.bak has another
    // ending, ".json" is only the ending, d.json is a directory, and f.json is a link to a missing
    // file.
    m_home.write("c.json.bak", vendorManifest("c"));
    m_home.write(".json", vendorManifest("dot"));
    fs::create_directory(m_home.file("d.json"));
    m_home.write("d.json/inner.json", vendorManifest("inner"));
    m_home.write("target.txt", vendorManifest("e"));
    // A link to a regular file is followed and loaded.
    fs::create_symlink(m_home.file("target.txt"), m_home.file("e.json"));
    fs::create_symlink(m_home.file("missing.txt"), m_home.file("f.json"));

    const auto engine = makeEngine(dir);

    const auto messages = m_log.messages();
    // Six messages: the home line, opened and loaded for each of the two files, and the count.
    ASSERT_EQ(messages.size(), 6u) << m_log.text();
    EXPECT_EQ(messages.front(), homeDirLine(dir));
    EXPECT_EQ(messages.back(), "Loaded 2 manifest files from: " + dir);
    // Listed in the file system's order, each file opened and loaded before the next.
    const std::string first = messages[1].substr(messages[1].rfind('/') + 1);
    // The order of the two files is not fixed, so the first name is read from the log and the
    // second follows from it.
    const std::string second = first == "a.json" ? "e.json" : "a.json";
    EXPECT_THAT(std::vector<std::string>(messages.begin() + 1, messages.end() - 1), ElementsAre(
        "Successfully opened manifest file: " + dir + "/" + first,
        "Successfully loaded manifest file: " + dir + "/" + first,
        "Successfully opened manifest file: " + dir + "/" + second,
        "Successfully loaded manifest file: " + dir + "/" + second));

    for (const std::string vendor: {"a", "e"})
        EXPECT_TRUE(EngineManifestHelper::isVendorSupported(vendor)) << "case: " << vendor;
    // Vendors in skipped files, and in the file inside the d.json directory, are never merged.
    for (const std::string vendor: {"b", "c", "dot", "inner"})
        EXPECT_FALSE(EngineManifestHelper::isVendorSupported(vendor)) << "case: " << vendor;

    std::string prefix;
    std::string tag;
    // The first raw line carries the "[engine] " prefix and the "engine" tag.
    ASSERT_TRUE(test::splitLogLine(m_log.lines().front(), &prefix, &tag, nullptr, nullptr));
    EXPECT_EQ(prefix, "[engine] ");
    EXPECT_EQ(tag, "engine");
}

TEST_F(EngineTest, HomeDirText)
{
    const std::string dir = m_home.path();
    m_home.write("a.json", vendorManifest("a"));
    const test::TempDir other;
    other.write("plain-file", "{}");
    // A link to the home directory, used to check that the path is loaded through the link and
    // reported by it.
    fs::create_directory_symlink(dir, other.file("link-to-home"));
    fs::create_directory(other.file("empty"));

    // The logged home line always shows the raw text, including blanks and quotes, while the
    // loading lines use the trimmed path.
    const auto withHomeLine = [&](const std::string& homeDir, std::vector<std::string> tail)
    {
        tail.insert(tail.begin(), homeDirLine(homeDir));
        return tail;
    };
    const struct
    {
        const char* name;
        std::string homeDir;
        std::vector<std::string> expected;
    } cases[] = {
        {"plain", dir, withHomeLine(dir, loadedLines(dir, "a.json"))},
        {"trailing line feed", dir + "\n", withHomeLine(dir + "\n", loadedLines(dir, "a.json"))},
        {"in double quotes", "\"" + dir + "\"",
            withHomeLine("\"" + dir + "\"", loadedLines(dir, "a.json"))},
        {"blanks, quotes and CR LF around", " \t\"" + dir + "\"\r\n",
            withHomeLine(" \t\"" + dir + "\"\r\n", loadedLines(dir, "a.json"))},
        {"link to the home dir", other.file("link-to-home"),
            withHomeLine(other.file("link-to-home"),
                loadedLines(other.file("link-to-home"), "a.json"))},
        {"empty", "", {"Plugin home dir: absent",
            "Plugin home dir is empty, skipping manifest loading"}},
        {"blanks only", " \t\n ", withHomeLine(" \t\n ",
            {"Plugin home dir is empty after trimming"})},
        {"quotes only", "\"\"", withHomeLine("\"\"", {"Plugin home dir is empty after trimming"})},
        {"regular file", other.file("plain-file"), withHomeLine(other.file("plain-file"),
            {"Plugin home dir does not exist or is not a directory: " + other.file("plain-file")})},
        {"missing", other.file("missing"), withHomeLine(other.file("missing"),
            {"Plugin home dir does not exist or is not a directory: " + other.file("missing")})},
        {"no manifests", other.file("empty"), withHomeLine(other.file("empty"),
            {"No manifest files found in: " + other.file("empty")})},
    };
    for (const auto& c: cases)
    {
        // The same fixture log serves every case, so it is cleared before each engine is made.
        m_log.clear();

        const auto engine = makeEngine(c.homeDir);

        EXPECT_THAT(m_log.messages(), ElementsAreArray(c.expected)) << "case: " << c.name;
    }
}

/** A host that breaks its word: a home-directory text of null, or no text object at all. */
class NullHomeDirProvider: public nx::sdk::RefCountable<nx::sdk::IUtilityProvider>
{
public:
    // textObject true gives a text whose str() is null; false gives no text object at all.
    explicit NullHomeDirProvider(bool textObject): m_textObject(textObject) {}

    nx::sdk::IString* homeDir() const override
    {
        return m_textObject ? new NullText() : nullptr;
    }

private:
    class NullText: public nx::sdk::RefCountable<nx::sdk::IString>
    {
    public:
        const char* str() const override { return nullptr; }
    };

    const bool m_textObject;
};

TEST_F(EngineTest, NullHomeDirIsReadAsEmpty)
{
    const struct
    {
        const char* name;
        bool textObject;
    } cases[] = {
        {"text of null", true},
        {"no text object", false},
    };
    for (const auto& c: cases)
    {
        m_log.clear();
        auto integration = makePtr<nx::sdk::analytics::Integration>("{}", nullptr);
        integration->setUtilityProvider(makePtr<NullHomeDirProvider>(c.textObject).get());

        const auto engine = initialisedEngine(integration);

        // Both forms read like an empty home directory: "absent", then loading is skipped.
        EXPECT_THAT(m_log.messages(), ElementsAre("Plugin home dir: absent",
            "Plugin home dir is empty, skipping manifest loading")) << "case: " << c.name;
    }
}

TEST_F(EngineTest, MissingUtilityProviderGivesAssertionReport)
{
    // This file is never read, since without a provider no home directory is known.
    m_home.write("a.json", vendorManifest("a"));

    const auto engine =
        initialisedEngine(makePtr<nx::sdk::analytics::Integration>("{}", nullptr));

    const auto lines = m_log.lines();
    ASSERT_EQ(lines.size(), 2u) << m_log.text();
    // The report's own text is the platform's; it names the condition and this position.
    const std::string& report = lines[0];
    // The first line is the platform's assertion report. Only its prefix, the source position and
    // the condition at the end are checked.
    EXPECT_EQ(report.rfind("[engine] >>> ASSERTION FAILED: ", 0), 0u) << report;
    EXPECT_NE(report.find("src/Integration/engine.cpp:"), std::string::npos) << report;
    const std::string condition = " (utilityProvider)";
    ASSERT_GE(report.size(), condition.size());
    EXPECT_EQ(report.substr(report.size() - condition.size()), condition) << report;
    EXPECT_EQ(m_log.messages()[1], "Plugin home dir is empty, skipping manifest loading");
    EXPECT_FALSE(EngineManifestHelper::isVendorSupported("a"));
}

TEST_F(EngineTest, MissingIntegration)
{
    auto engine = makePtr<Engine>();
    // A null integration is reported first, then handled like an empty home directory.
    engine->initialize(nullptr);

    EXPECT_THAT(m_log.messages(), ElementsAre(
        "Plugin pointer is null, cannot obtain home dir",
        "Plugin home dir is empty, skipping manifest loading"));
}

TEST_F(EngineTest, FileThatDoesNotParseFailsTheLoadButOthersLoad)
{
    // The closing brace is missing, so this file fails while good.json still loads. The final line
    // then reports failure instead of a count.
    m_home.write("broken.json", R"({"supportedCameraVendors": ["broken"])");
    m_home.write("good.json", vendorManifest("good"));

    const auto engine = makeEngine(m_home.path());

    EXPECT_TRUE(EngineManifestHelper::isVendorSupported("good"));
    EXPECT_FALSE(EngineManifestHelper::isVendorSupported("broken"));
    EXPECT_EQ(m_log.messages().back(), "Failed to load manifest files from: " + m_home.path());
    EXPECT_EQ(m_log.count("Loaded 2 manifest files from: " + m_home.path()), 0);
}

TEST_F(EngineTest, LibraryErrorEndsThePassWithAStandardErrorLine)
{
    const struct
    {
        const char* name;
        std::string content;
        std::string error;
        // keepsMerged is true when the error comes after vendors were already merged into the
        // store.
        bool keepsMerged; //< The vendors before the error stay in the store.
    } cases[] = {
        {"vendor number", R"({"supportedCameraVendors": ["x", "y", 5]})",
            libraryErrorText([] { static_cast<void>(nlohmann::json(5).get<std::string>()); }),
            true},
        // Raised while the file is parsed: nothing of it is merged.
        {"number too large", R"({"supportedCameraVendors": ["x", "y"], "size": 1e400})",
            libraryErrorText([] { [[maybe_unused]] const auto v = nlohmann::json::parse("1e400"); }),
            false},
        {"PEA group outside the integer range", R"({"supportedCameraVendors": ["x", "y"],
            "eventTypes": [{"internalName": "PEA", "group": 1e300}]})",
            "[json.exception.out_of_range.406] \"group\" 1e+300 is outside the 32-bit integer "
            "range", true},
    };
    for (const auto& c: cases)
    {
        // The store is shared, so it is emptied before each case to keep vendors from an earlier
        // case out.
        EngineManifestHelper::clearManifest();
        m_log.clear();
        const test::TempDir home;
        home.write("bad.json", c.content);
        home.write("good.json", vendorManifest("good"));
        const test::CerrCapture cerr;

        const auto engine = makeEngine(home.path());

        // The error goes to standard error, not to the log, as one line with this prefix.
        EXPECT_EQ(cerr.text(), "Failed to traverse plugin home dir: " + c.error + "\n")
            << "case: " << c.name;
        // Nothing after the failing file: good.json is loaded only if it was listed first.
        EXPECT_EQ(m_log.messages().back(), "Successfully opened manifest file: " + home.file("bad.json"))
            << "case: " << c.name;
        EXPECT_EQ(m_log.count("Successfully loaded manifest file: " + home.file("bad.json")), 0)
            << "case: " << c.name;
        // In the parse-error case neither vendor is checked, because the file was never merged.
        if (c.keepsMerged)
        {
            EXPECT_TRUE(EngineManifestHelper::isVendorSupported("x")) << "case: " << c.name;
            EXPECT_TRUE(EngineManifestHelper::isVendorSupported("y")) << "case: " << c.name;
        }
    }
}

TEST_F(EngineTest, IsCompatible)
{
    m_home.write("brelo.json", kBreloManifest);
    const auto engine = makeEngine(m_home.path());

    const struct
    {
        const char* name;
        std::string vendor;
        std::string model;
        bool expected;
    } cases[] = {
        {"as listed", "Brelo", "Q-Arc 200", true},
        {"vendor prefix, model normalised", "BRELO Technologies", "q-arc200", true},
        {"vendor not listed", "Other", "Q-Arc 200", false},
        {"model only begins with a listed one", "Brelo", "Q-Arc 2000", false},
    };
    for (const bool enableOutput: {true, false})
    {
        const test::ScopedEnableOutput output(enableOutput);
        for (const auto& c: cases)
        {
            m_log.clear();

            EXPECT_EQ(engine->isCompatible(device(c.vendor, c.model).get()), c.expected)
                << "case: " << c.name;

            std::vector<std::string> expectedLines;
            // The compatibility line is logged only when output is on and the device is accepted;
            // refusals never log.
            if (enableOutput && c.expected)
            {
                expectedLines.push_back("Device compatible " + nx::kit::utils::toString(c.vendor)
                    + " " + nx::kit::utils::toString(c.model));
            }
            EXPECT_THAT(m_log.messages(), ElementsAreArray(expectedLines))
                << "case: " << c.name << ", enableOutput " << enableOutput;
        }
    }
}

TEST_F(EngineTest, ObtainsDeviceAgentOnlyForCompatibleDevice)
{
    m_home.write("brelo.json", kBreloManifest);
    const auto engine = makeEngine(m_home.path());
    const test::ScopedEnableOutput output(true);
    m_log.clear();

    const auto refused = engine->obtainDeviceAgent(device("Other", "Q-Arc 200").get());
    // A refused device still gives a successful result, whose value is null, and logs nothing.
    EXPECT_TRUE(refused.isOk());
    EXPECT_EQ(refused.value(), nullptr);
    EXPECT_THAT(m_log.messages(), ElementsAre());

    const auto result = engine->obtainDeviceAgent(device("Brelo", "Q-Arc 200").get());
    ASSERT_TRUE(result.isOk());
    ASSERT_NE(result.value(), nullptr);
    // toPtr takes over the returned reference, so the agent is released when the test ends.
    const auto agent = nx::sdk::toPtr(result.value());
    EXPECT_EQ(m_log.count("Device compatible \"Brelo\" \"Q-Arc 200\""), 1);
}

// The manifest store is shared by all engines. It is emptied only when the last engine ends,
// whichever order the engines end in.
TEST_F(EngineTest, StoreIsSharedAndEmptiedWhenTheLastEngineEnds)
{
    const test::TempDir otherHome;
    m_home.write("a.json", R"({"supportedCameraVendors": ["a"], "supportedCameraModels": ["m"]})");
    otherHome.write("b.json", R"({"supportedCameraVendors": ["b"], "supportedCameraModels": ["m"]})");

    // A replacement engine made before the old one is released, and the other way round.
    for (const bool firstEndsFirst: {true, false})
    {
        const std::string order = firstEndsFirst ? "first ends first" : "second ends first";
        auto first = makeEngine(m_home.path());
        auto second = makeEngine(otherHome.path());
        // Each engine accepts the vendor loaded by the other, which shows the store is shared.
        EXPECT_TRUE(second->isCompatible(device("a", "m").get())) << "case: " << order;
        EXPECT_TRUE(first->isCompatible(device("b", "m").get())) << "case: " << order;

        Ptr<Engine>& earlier = firstEndsFirst ? first : second;
        Ptr<Engine>& later = firstEndsFirst ? second : first;
        // Releasing one engine keeps every vendor for the one still alive.
        earlier.reset();

        for (const std::string vendor: {"a", "b"})
        {
            EXPECT_TRUE(later->isCompatible(device(vendor, "m").get()))
                << "case: " << order << ", vendor " << vendor;
            const auto result = later->obtainDeviceAgent(device(vendor, "m").get());
            EXPECT_NE(result.value(), nullptr) << "case: " << order << ", vendor " << vendor;
            // The temporary Ptr releases the agent at once, so no agent outlives the engine.
            nx::sdk::toPtr(result.value()); //< Releases the agent.
        }

        later.reset();

        EXPECT_FALSE(EngineManifestHelper::isVendorSupported("a")) << "case: " << order;
        EXPECT_FALSE(EngineManifestHelper::isVendorSupported("b")) << "case: " << order;
        EXPECT_FALSE(EngineManifestHelper::isModelSupported("m")) << "case: " << order;
    }
}

TEST_F(EngineTest, EngineWithoutManifestsKeepsTheStoreOfAnEarlierOne)
{
    m_home.write("a.json", R"({"supportedCameraVendors": ["a"], "supportedCameraModels": ["m"]})");
    // The engine whose directory is empty adds nothing to the store but still keeps it alive after
    // the loaded engine ends.
    auto loaded = makeEngine(m_home.path());
    const test::TempDir emptyHome;
    auto empty = makeEngine(emptyHome.path());

    loaded.reset();

    EXPECT_TRUE(empty->isCompatible(device("a", "m").get()));
    empty.reset();
    EXPECT_FALSE(EngineManifestHelper::isVendorSupported("a"));
}

TEST_F(EngineTest, NullTextOfTheHostReadsAsEmpty)
{
    // Empty entries accept empty texts, so every case is compatible and gets an agent.
    m_home.write("any.json", R"({"supportedCameraVendors": [""],
        "supportedCameraModels": ["Q-Arc 200", ""]})");
    const auto engine = makeEngine(m_home.path());
    const test::ScopedEnableOutput output(true);

    // Login and password are set so their null cases differ from the base device. They never
    // appear in the expected lines.
    auto texts = device("Brelo", "Q-Arc 200");
    texts->setLogin("admin");
    texts->setPassword("secret");
    const struct
    {
        test::DeviceText nullText;
        const char* name;
        std::string compatibleLine;
        std::string creationLine;
    } cases[] = {
        {test::DeviceText::id, "id", R"(Device compatible "Brelo" "Q-Arc 200")",
            R"(DeviceAgent created for device[""]: "Brelo" "Q-Arc 200" URL: )"
            R"("http://127.0.0.1:9/" port: 9 channel: 0)"},
        {test::DeviceText::vendor, "vendor", R"(Device compatible "" "Q-Arc 200")",
            R"(DeviceAgent created for device["camera-1"]: "" "Q-Arc 200" URL: )"
            R"("http://127.0.0.1:9/" port: 9 channel: 0)"},
        {test::DeviceText::model, "model", R"(Device compatible "Brelo" "")",
            R"(DeviceAgent created for device["camera-1"]: "Brelo" "" URL: )"
            R"("http://127.0.0.1:9/" port: 9 channel: 0)"},
        {test::DeviceText::url, "url", R"(Device compatible "Brelo" "Q-Arc 200")",
            R"(DeviceAgent created for device["camera-1"]: "Brelo" "Q-Arc 200" URL: "" )"
            R"(port: 80 channel: 0)"},
        {test::DeviceText::login, "login", R"(Device compatible "Brelo" "Q-Arc 200")",
            R"(DeviceAgent created for device["camera-1"]: "Brelo" "Q-Arc 200" URL: )"
            R"("http://127.0.0.1:9/" port: 9 channel: 0)"},
        {test::DeviceText::password, "password", R"(Device compatible "Brelo" "Q-Arc 200")",
            R"(DeviceAgent created for device["camera-1"]: "Brelo" "Q-Arc 200" URL: )"
            R"("http://127.0.0.1:9/" port: 9 channel: 0)"},
    };
    for (const auto& c: cases)
    {
        // Wraps the base device so that only the named text comes back null.
        const auto info = makePtr<test::DeviceInfoWithNullText>(texts, c.nullText);
        m_log.clear();

        EXPECT_TRUE(engine->isCompatible(info.get())) << "case: " << c.name;
        EXPECT_THAT(m_log.messages(), ElementsAre(c.compatibleLine)) << "case: " << c.name;

        m_log.clear();
        const auto result = engine->obtainDeviceAgent(info.get());
        ASSERT_TRUE(result.isOk()) << "case: " << c.name;
        ASSERT_NE(result.value(), nullptr) << "case: " << c.name;
        const auto agent = nx::sdk::toPtr(result.value());
        const auto messages = m_log.messages();
        // At least the compatibility line and the creation line come first; any further messages
        // are not checked.
        ASSERT_GE(messages.size(), 2u) << "case: " << c.name;
        EXPECT_EQ(messages[0], c.compatibleLine) << "case: " << c.name;
        EXPECT_EQ(messages[1], c.creationLine) << "case: " << c.name;
    }
}

TEST_F(EngineTest, ManifestRequestBuildsTheEngineManifest)
{
    const auto engine = makeEngine(m_home.path());
    const auto manifestText = [&engine]()
    {
        const auto result = engine->manifest();
        EXPECT_TRUE(result.isOk());
        // toPtr takes over the returned text, which is read before it is released.
        return std::string(nx::sdk::toPtr(result.value())->str());
    };
    const std::string expected =
        nx::vms_server_plugins::analytics::Vigrel::buildEngineManifest().dump();

    {
        const test::ScopedEnableOutput output(false);
        m_log.clear();
        // Two calls give the same text, and with output off nothing is logged.
        EXPECT_EQ(manifestText(), expected);
        EXPECT_EQ(manifestText(), expected);
        EXPECT_THAT(m_log.messages(), ElementsAre());
    }
    {
        const test::ScopedEnableOutput output(true);
        m_log.clear();
        EXPECT_EQ(manifestText(), expected);
        // With output on, each request logs the whole manifest text once.
        EXPECT_THAT(m_log.messages(), ElementsAre("Engine manifest: " + expected));
    }
}

} // namespace
