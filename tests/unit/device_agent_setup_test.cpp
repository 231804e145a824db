// The device agent without a camera: its manifest, its creation lines, the requests that leave
// the camera link idle, the error handler and the guard of its callback closures.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nx/sdk/analytics/metadata.h>

#include "Integration/device_agent.h"
#include "device_agent_host.h"
#include "device_agent_test_access.h"
#include "test_support.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
using Vigrel::DeviceAgentTestAccess;
using nx::sdk::IIntegrationDiagnosticEvent;

namespace {

const std::string kManifest =
    R"({"capabilities": "disableStreamSelection", "supportedTypes": [{"objectTypeId": )"
    R"("nx.base.Person"}, {"objectTypeId": "nx.base.Car"}, {"objectTypeId": "nx.base.Bike"}, )"
    R"({"attributes": ["personListType", "name", "sex", "remarks"], "objectTypeId": )"
    R"("zok.base.Face"}, {"eventTypeId": "nx.brelo_zok.PEA.perimeterAlarm"}, {"eventTypeId": )"
    R"("nx.brelo_zok.PEA.tripwireAlarm"}], "typeLibrary": {"enumTypes": [{"id": )"
    R"("zok.base.personListType", "items": ["Allow list", "Block list", "Unregistered"], )"
    R"("name": "Person List Type"}, {"id": "zok.base.sexType", "items": ["male", "female"], )"
    R"("name": "Sex Type"}], "objectTypes": [{"attributes": [{"name": "personListType", )"
    R"("subtype": "zok.base.personListType", "type": "Enum"}, {"name": "name", "type": )"
    R"("String"}, {"name": "sex", "subtype": "zok.base.sexType", "type": "Enum"}, {"name": )"
    R"("remarks", "type": "String"}], "icon": "nx.base.face", "id": "zok.base.Face", "name": )"
    R"("Face"}]}})";

std::string manifestOf(const nx::sdk::analytics::IDeviceAgent& agent)
{
    const auto result = agent.manifest();
    const auto text = nx::sdk::toPtr(result.value());
    return text ? text->str() : "";
}

/** The tag of the first log line whose message starts with `messageStart`. */
std::string tagOf(const test::LogCapture& log, const std::string& messageStart)
{
    for (const auto& line: log.lines())
    {
        std::string tag;
        std::string message;
        if (test::splitLogLine(line, nullptr, &tag, nullptr, &message)
            && message.rfind(messageStart, 0) == 0)
        {
            return tag;
        }
    }
    return "!missing";
}

/** A host's needed types without any list, as a host may send them. */
class MissingListsTypes: public nx::sdk::RefCountable<nx::sdk::analytics::IMetadataTypes>
{
public:
    const nx::sdk::IStringList* eventTypeIds() const override { return nullptr; }
    const nx::sdk::IStringList* objectTypeIds() const override { return nullptr; }
};

class DeviceAgentSetupTest: public ::testing::Test
{
protected:
    test::LogCapture m_log;
    nx::sdk::Ptr<test::RecordingHandler> m_handler = nx::sdk::makePtr<test::RecordingHandler>();
    nx::sdk::Ptr<Vigrel::DeviceAgent> m_agent =
        test::makeAgent(test::deviceInfo("http://10.1.2.3").get(), m_handler.get());
};

TEST(DeviceAgentManifestTest, ManifestIsTheFixedTextForEveryCallAndAgent)
{
    EXPECT_EQ(909u, kManifest.size());
    EXPECT_EQ(kManifest, Vigrel::buildDeviceAgentManifest().dump());

    test::LogCapture log;
    const auto handler = nx::sdk::makePtr<test::RecordingHandler>();
    const auto first = test::makeAgent(test::deviceInfo("http://10.0.0.1").get(), handler.get());
    const auto second = test::makeAgent(test::deviceInfo("http://10.0.0.2").get(), handler.get());
    EXPECT_EQ(kManifest, manifestOf(*first));
    EXPECT_EQ(kManifest, manifestOf(*first));
    EXPECT_EQ(kManifest, manifestOf(*second));
}

TEST(DeviceAgentCreationTest, CreationLineShowsQuotedIdentityPortAndChannelWithoutPassword)
{
    struct
    {
        const char* name;
        std::string url;
        std::string vendor;
        int channel;
        std::string expectedLine;
        std::string expectedTag;
    } cases[] = {
        {"port and path", "http://admin:secret@192.168.1.20:8080/onvif/device", "Brelo", 0,
            R"(DeviceAgent created for device["device-1"]: "Brelo" "Q-Arc 4" URL: )"
            R"("http://admin:***@192.168.1.20:8080/onvif/device" port: 8080 channel: 0)",
            "192.168.1.20"},
        {"no port", "http://10.0.0.7", "Brelo", 3,
            R"(DeviceAgent created for device["device-1"]: "Brelo" "Q-Arc 4" URL: )"
            R"("http://10.0.0.7" port: 80 channel: 3)",
            "10.0.0.7"},
        {"quote in vendor", "http://10.0.0.8:81/", "Bre\"lo", 1,
            R"(DeviceAgent created for device["device-1"]: "Bre\"lo" "Q-Arc 4" URL: )"
            R"("http://10.0.0.8:81/" port: 81 channel: 1)",
            "10.0.0.8"},
    };
    for (const auto& c: cases)
    {
        test::LogCapture log;
        auto info = test::deviceInfo(c.url, c.channel);
        info->setVendor(c.vendor);
        {
            const auto agent = test::makeAgent(info.get(), nullptr);
        }
        const auto messages = log.messages();
        ASSERT_FALSE(messages.empty()) << "case: " << c.name;
        EXPECT_EQ(c.expectedLine, messages[0]) << "case: " << c.name;
        EXPECT_EQ(std::string::npos, log.text().find("secret")) << "case: " << c.name;
        for (const auto& line: log.lines())
        {
            std::string tag;
            ASSERT_TRUE(test::splitLogLine(line, nullptr, &tag, nullptr, nullptr)) << line;
            EXPECT_EQ(c.expectedTag, tag) << "case: " << c.name << ", line: " << line;
        }
    }
}

TEST(DeviceAgentCreationTest, NullTextOfTheHostReadsAsEmpty)
{
    const auto line = [](const std::string& id, const std::string& vendor,
        const std::string& model, const std::string& url, int port)
    {
        return "DeviceAgent created for device[\"" + id + "\"]: \"" + vendor + "\" \"" + model
            + "\" URL: \"" + url + "\" port: " + std::to_string(port) + " channel: 2";
    };
    const std::string url = "http://10.0.0.5:8080/path";
    struct
    {
        test::DeviceText nullText;
        const char* name;
        std::string expectedLine;
        std::string expectedTag;
    } cases[] = {
        {test::DeviceText::id, "id", line("", "Brelo", "Q-Arc 4", url, 8080), "10.0.0.5"},
        {test::DeviceText::vendor, "vendor", line("device-1", "", "Q-Arc 4", url, 8080),
            "10.0.0.5"},
        {test::DeviceText::model, "model", line("device-1", "Brelo", "", url, 8080), "10.0.0.5"},
        // No URL, no host: the tag is empty and the port stays 80.
        {test::DeviceText::url, "url", line("device-1", "Brelo", "Q-Arc 4", "", 80), ""},
        {test::DeviceText::login, "login", line("device-1", "Brelo", "Q-Arc 4", url, 8080),
            "10.0.0.5"},
        {test::DeviceText::password, "password",
            line("device-1", "Brelo", "Q-Arc 4", url, 8080), "10.0.0.5"},
    };
    for (const auto& c: cases)
    {
        test::LogCapture log;
        const auto info = nx::sdk::makePtr<test::DeviceInfoWithNullText>(
            test::deviceInfo(url, /*channel*/ 2), c.nullText);
        {
            const auto agent = test::makeAgent(info.get(), nullptr);
        }
        const auto messages = log.messages();
        ASSERT_FALSE(messages.empty()) << "case: " << c.name;
        EXPECT_EQ(c.expectedLine, messages[0]) << "case: " << c.name;
        EXPECT_EQ(c.expectedTag, tagOf(log, "DeviceAgent created")) << "case: " << c.name;
        EXPECT_EQ("Device agent fully destroyed.", messages.back()) << "case: " << c.name;
    }
}

TEST(DeviceAgentCreationTest, LinesComeFromTheDeviceAgentSource)
{
    test::LogCapture log;
    {
        const auto agent = test::makeAgent(test::deviceInfo("http://10.0.0.9").get(), nullptr);
    }
    for (const auto& line: log.lines())
    {
        std::string prefix;
        ASSERT_TRUE(test::splitLogLine(line, &prefix, nullptr, nullptr, nullptr)) << line;
        EXPECT_EQ("[device_agent] ", prefix) << line;
    }
}

TEST_F(DeviceAgentSetupTest, RequestsForNoTypesWhileIdleOnlyLogTheirCounts)
{
    EXPECT_TRUE(m_agent->setNeededMetadataTypes(test::metadataTypes({}, {}).get()).isOk());
    EXPECT_TRUE(m_agent->setNeededMetadataTypes(nx::sdk::makePtr<MissingListsTypes>().get())
        .isOk());
    EXPECT_TRUE(m_agent->setNeededMetadataTypes(nullptr).isOk());

    const std::string line = "NeededMetadataTypes 0 objectTypeIds, 0 eventTypeIds";
    EXPECT_EQ(3, m_log.count(line));
    EXPECT_FALSE(m_log.contains("IPC Subscription stopped."));
    EXPECT_EQ(nullptr, DeviceAgentTestAccess::subscriber(*m_agent));
    EXPECT_EQ("10.1.2.3", tagOf(m_log, "NeededMetadataTypes"));
}

TEST_F(DeviceAgentSetupTest, EveryVideoFrameIsAccepted)
{
    const auto frame = nx::sdk::makePtr<nx::sdk::analytics::CompressedVideoPacket>(
        1000, "h264", std::string("\0\0\1", 3));
    EXPECT_TRUE(m_agent->pushDataPacket(frame.get()).isOk());
    EXPECT_TRUE(m_agent->pushDataPacket(frame.get()).isOk());
    EXPECT_TRUE(m_handler->packets().empty());
}

TEST_F(DeviceAgentSetupTest, ErrorTextBecomesLogLineAndWarningDiagnosticEvent)
{
    m_log.clear();
    const std::string texts[] = {
        "10.1.2.3 wrong in subscription.",
        "10.1.2.3:80 cannot access. Wait for some time or Reset device.",
        "",
    };
    for (const auto& text: texts)
        DeviceAgentTestAccess::error(*m_agent, text);

    const auto events = m_handler->diagnostics();
    ASSERT_EQ(3u, events.size());
    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ(IIntegrationDiagnosticEvent::Level::warning, events[i].level);
        EXPECT_EQ("10.1.2.3 Subscription Error", events[i].caption);
        EXPECT_EQ(texts[i], events[i].description);
        EXPECT_EQ(1, m_log.count("Subscription Error: " + texts[i]));
    }
}

TEST_F(DeviceAgentSetupTest, FinalizeLogsAndDetachesTheHost)
{
    m_agent->finalize();
    EXPECT_TRUE(m_log.contains("finalize() called by server, waiting for ref release..."));

    DeviceAgentTestAccess::alarms(*m_agent, AlarmStatus{});
    DeviceAgentTestAccess::error(*m_agent, "late");
    EXPECT_TRUE(m_handler->packets().empty());
    EXPECT_TRUE(m_handler->diagnostics().empty());
}

TEST_F(DeviceAgentSetupTest, DestroyingAnIdleAgentWritesTheFirstAndLastLineOnly)
{
    m_log.clear();
    m_agent.reset();
    const std::vector<std::string> expected = {
        "Destroying device agent...",
        "Device agent fully destroyed.",
    };
    EXPECT_EQ(expected, m_log.messages());
}

TEST_F(DeviceAgentSetupTest, ClosureDropsRecordsOnceTheAgentIsGone)
{
    const auto closure = DeviceAgentTestAccess::targetClosure(*m_agent);
    closure(PEAResult{});
    ASSERT_EQ(1u, m_handler->packets().size());

    m_agent.reset(); //< The closure keeps only the guard; ASan sees any touch of the agent.
    closure(PEAResult{});
    EXPECT_EQ(1u, m_handler->packets().size());
}

TEST_F(DeviceAgentSetupTest, ExceptionOfAHandlerEndsInTheClosureWithOneLine)
{
    m_handler->throwOnMetadata("host failed");
    const auto closure = DeviceAgentTestAccess::targetClosure(*m_agent);

    EXPECT_NO_THROW(closure(PEAResult{}));
    EXPECT_EQ(1, m_log.count("Record handler failed: host failed"));

    // The guard's mutex was released: the next record is delivered.
    EXPECT_NO_THROW(closure(PEAResult{}));
    EXPECT_EQ(2u, m_handler->packets().size());
}

TEST(DeviceAgentShowZoneTest, IsShowZoneComparesWholeTextsWithoutFoldingCase)
{
    test::LogCapture log;
    const auto agent = test::makeAgent(test::deviceInfo("http://10.0.0.1").get(), nullptr);
    for (const bool defaultShowZone: {false, true})
    {
        test::ScopedSwitch scoped(Vigrel::ini().defaultShowZone, defaultShowZone);
        struct
        {
            const char* value;
            bool expected;
        } cases[] = {
            {"default", defaultShowZone},
            {"show", true},
            {"hide", false},
            {"Hide", true}, //< Not lower-cased here, unlike the settings path.
            {"Default", true},
            {"", true},
            {"hide ", true},
        };
        for (const auto& c: cases)
        {
            EXPECT_EQ(c.expected, agent->isShowZone(c.value))
                << "case: \"" << c.value << "\", defaultShowZone " << defaultShowZone;
        }
    }
}

} // namespace
