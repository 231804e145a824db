// Metadata output: target lists, face matches and alarm states as the VMS receives them.

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Integration/device_agent.h"
#include "Network/netUtils.h"
#include "camera_sim_documents.h"
#include "device_agent_host.h"
#include "device_agent_test_access.h"
#include "log.h"
#include "pushed_filter_reference.h"
#include "subscriber_test_access.h"
#include "test_support.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
namespace docs = camsim::documents;
using Vigrel::DeviceAgentTestAccess;

namespace {

const std::string kMac = "00:1A:2B:3C:4D:5E";

// 1765000000 s, as the camera writes it in microseconds.
constexpr int64_t kCameraTimeUs = 1765000000123456;

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
}

TrajectoryResult target(const std::string& type, int32_t id, Point topLeft, Point bottomRight)
{
    return {type, id, topLeft, bottomRight};
}

VfdMatchEvent match(int32_t personId, const std::string& listType, int64_t currentTime)
{
    VfdMatchEvent event;
    event.mac = kMac;
    event.currentTime = currentTime;
    event.personId = personId;
    event.personListType = listType;
    event.name = "Alice Example";
    event.sex = "female";
    event.res = "visitor";
    event.tel = "+1 555 0100"; //< Not forwarded.
    event.age = 34;
    return event;
}

class DeviceAgentMetadataTest: public ::testing::Test
{
protected:
    /** The only packet that the last call pushed. */
    test::HostPacket lastPacket(size_t expectedCount)
    {
        const auto packets = m_handler->packets();
        EXPECT_EQ(expectedCount, packets.size());
        return packets.empty() ? test::HostPacket{} : packets.back();
    }

    test::LogCapture m_log;
    nx::sdk::Ptr<test::RecordingHandler> m_handler = nx::sdk::makePtr<test::RecordingHandler>();
    nx::sdk::Ptr<Vigrel::DeviceAgent> m_agent =
        test::makeAgent(test::deviceInfo("http://10.1.2.3").get(), m_handler.get());
};

TEST_F(DeviceAgentMetadataTest, TargetsBecomeObjectsWithTrackIdsAndBoxes)
{
    PEAResult result;
    result.mac = kMac;
    result.targets = {
        target("person", 5, {4000, 4000}, {5000, 6000}),
        target("car", 6, {0, 0}, {10000, 10000}),
        target("motor", -1, {2500, 7500}, {7500, 10000}),
    };
    const int64_t before = nowUs();
    DeviceAgentTestAccess::targets(*m_agent, result);
    const int64_t after = nowUs();

    const auto packet = lastPacket(1);
    EXPECT_TRUE(packet.isObjectPacket);
    EXPECT_LE(before, packet.timestampUs);
    EXPECT_GE(after, packet.timestampUs);

    struct
    {
        std::string typeId;
        std::string trackId;
        nx::sdk::analytics::Rect box;
    } expected[] = {
        {"nx.base.Person", "00000000-001a-2b3c-4d5e-000000000005", {0.4f, 0.4f, 0.1f, 0.2f}},
        {"nx.base.Car", "00000000-001a-2b3c-4d5e-000000000006", {0, 0, 1, 1}},
        {"nx.base.Bike", "00000000-001a-2b3c-4d5e-0000ffffffff", {0.25f, 0.75f, 0.5f, 0.25f}},
    };
    ASSERT_EQ(3u, packet.objects.size());
    for (size_t i = 0; i < packet.objects.size(); ++i)
    {
        const auto& object = packet.objects[i];
        EXPECT_EQ(expected[i].typeId, object.typeId) << "item " << i;
        EXPECT_EQ(expected[i].trackId, object.trackId) << "item " << i;
        test::expectBox(expected[i].box, object.box, "item " + std::to_string(i));
        EXPECT_FLOAT_EQ(1.0f, object.confidence) << "item " << i;
        EXPECT_TRUE(object.attributes.empty()) << "item " << i;
    }
}

TEST_F(DeviceAgentMetadataTest, OneCameraTargetKeepsItsTrackAcrossLists)
{
    PEAResult first;
    first.mac = kMac;
    first.targets = {target("person", 9, {0, 0}, {100, 100})};
    PEAResult second = first;
    second.targets[0].topLeft = {500, 500};
    second.targets.push_back(target("person", 10, {0, 0}, {100, 100}));

    DeviceAgentTestAccess::targets(*m_agent, first);
    DeviceAgentTestAccess::targets(*m_agent, second);

    const auto packets = m_handler->packets();
    ASSERT_EQ(2u, packets.size());
    ASSERT_EQ(2u, packets[1].objects.size());
    EXPECT_EQ(packets[0].objects[0].trackId, packets[1].objects[0].trackId);
    EXPECT_NE(packets[1].objects[0].trackId, packets[1].objects[1].trackId);
}

TEST_F(DeviceAgentMetadataTest, ALongMacIsReadOncePerTargetList)
{
    // Fewer than 12 digits in a long text: each reading of it reads the whole text.
    const std::string longMac = "12:34" + std::string(64 * 1024, '-');
    const struct
    {
        const char* name;
        std::string mac;
        int targets;
        std::string trackIdHead; //< Then "0000" and the target id's 8 digits.
    } cases[] = {
        {"one target", kMac, 1, "00000000-001a-2b3c-4d5e-"},
        {"many targets", kMac, 300, "00000000-001a-2b3c-4d5e-"},
        {"many targets, a long mac", longMac, 300, "00000000-1234-0000-0000-"},
    };
    for (const auto& c: cases)
    {
        PEAResult result;
        result.mac = c.mac;
        for (int32_t id = 0; id < c.targets; ++id)
            result.targets.push_back(target("person", id, {}, {}));

        const uint64_t takenBefore = netUtils::MacDigits::takenForTests();
        DeviceAgentTestAccess::targets(*m_agent, result);
        EXPECT_EQ(1u, netUtils::MacDigits::takenForTests() - takenBefore) << "case: " << c.name;

        const auto objects = m_handler->packets().back().objects;
        ASSERT_EQ(static_cast<size_t>(c.targets), objects.size()) << "case: " << c.name;
        for (int32_t id = 0; id < c.targets; ++id)
        {
            char targetId[9];
            std::snprintf(targetId, sizeof(targetId), "%08x", static_cast<unsigned>(id));
            EXPECT_EQ(c.trackIdHead + "0000" + targetId, objects[static_cast<size_t>(id)].trackId)
                << "case: " << c.name << ", target " << id;
        }
    }
}

TEST_F(DeviceAgentMetadataTest, EmptyListsStillGiveOnePacketEach)
{
    DeviceAgentTestAccess::targets(*m_agent, PEAResult{});
    auto packet = lastPacket(1);
    EXPECT_TRUE(packet.isObjectPacket);
    EXPECT_TRUE(packet.objects.empty());
    EXPECT_GT(packet.timestampUs, 0);

    DeviceAgentTestAccess::alarms(*m_agent, AlarmStatus{});
    packet = lastPacket(2);
    EXPECT_FALSE(packet.isObjectPacket);
    EXPECT_TRUE(packet.events.empty());
    EXPECT_GT(packet.timestampUs, 0);
}

/** How many times `part` stands in `text`. */
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

TEST_F(DeviceAgentMetadataTest, OtherTargetWordsAreUnknownAndDumpTheDocumentOnceWhenDiagnosing)
{
    const struct
    {
        const char* name;
        std::vector<std::string> words;
        std::vector<std::string> typeIds;
        std::string countLine; //< Empty: no line.
    } cases[] = {
        {"none unknown", {"person", "car", "motor"},
            {"nx.base.Person", "nx.base.Car", "nx.base.Bike"}, ""},
        {"one unknown", {"person", "Person"}, {"nx.base.Person", "nx.base.Unknown"},
            "xml: 1 target of an unknown kind"},
        {"two of three", {"Person", "person", "truck"},
            {"nx.base.Unknown", "nx.base.Person", "nx.base.Unknown"},
            "xml: 2 targets of an unknown kind"},
        {"all of many", std::vector<std::string>(40, "balloon"),
            std::vector<std::string>(40, "nx.base.Unknown"), "xml: 40 targets of an unknown kind"},
    };
    for (const auto& c: cases)
    {
        PEAResult result;
        result.mac = kMac;
        result.xml = "<config><target>Person</target></config>";
        for (size_t i = 0; i < c.words.size(); ++i)
            result.targets.push_back(target(c.words[i], static_cast<int32_t>(i), {}, {}));

        for (const bool enableOutput: {false, true})
        {
            test::ScopedEnableOutput scoped(enableOutput);
            m_log.clear();
            DeviceAgentTestAccess::targets(*m_agent, result);

            const auto objects = m_handler->packets().back().objects;
            ASSERT_EQ(c.typeIds.size(), objects.size()) << "case: " << c.name;
            for (size_t i = 0; i < objects.size(); ++i)
                EXPECT_EQ(c.typeIds[i], objects[i].typeId) << "case: " << c.name << ", item " << i;

            // A message with a line break spans two captured lines; the second is no log line.
            const bool dumped = enableOutput && !c.countLine.empty();
            const std::vector<std::string> expected = dumped
                ? std::vector<std::string>{c.countLine, "!" + result.xml}
                : std::vector<std::string>{};
            EXPECT_EQ(expected, m_log.messages())
                << "case: " << c.name << ", enableOutput " << enableOutput;
            EXPECT_EQ(dumped ? 1u : 0u, occurrences(m_log.text(), c.countLine + "\n" + result.xml))
                << "case: " << c.name << ", enableOutput " << enableOutput;
        }
    }
}

TEST_F(DeviceAgentMetadataTest, DocumentDumpFromTheStreamIsTheParsedTextWhenDiagnosing)
{
    // The record keeps its text only while the dump is switched on: the line must not change.
    docs::Target unknown;
    unknown.type = "truck";
    unknown.imageBytes = 64;
    std::string document = "\r\n" + docs::targetList(docs::Header(), {unknown});
    document.erase(document.rfind("</config>") + std::string("</config>").size());
    const std::string dumpLine = "xml: 1 target of an unknown kind\n" + Vigrel::escapeForLog(
        netUtils::preprocessXmlData(test::referenceFilterBase64Nodes(document)));

    auto subscriber = std::make_shared<Vigrel::Subscriber>();
    subscriber->init("device", "http://10.1.2.3/", 0, "", "");
    subscriber->m_onPEAResult =
        [this](const PEAResult& result) { DeviceAgentTestAccess::targets(*m_agent, result); };
    Vigrel::SubscriberTestAccess::setRunning(*subscriber, true);
    for (const bool enableOutput: {false, true})
    {
        test::ScopedEnableOutput scoped(enableOutput);
        m_log.clear();
        Vigrel::SubscriberTestAccess::feed(*subscriber, document);
        ASSERT_FALSE(m_handler->packets().empty());
        EXPECT_EQ("nx.base.Unknown", m_handler->packets().back().objects.at(0).typeId);
        EXPECT_EQ(enableOutput ? 1 : 0, m_log.count("xml: 1 target of an unknown kind"))
            << "enableOutput " << enableOutput;
        EXPECT_EQ(enableOutput, m_log.text().find(dumpLine) != std::string::npos)
            << "enableOutput " << enableOutput;
    }
    Vigrel::SubscriberTestAccess::setRunning(*subscriber, false);
}

TEST_F(DeviceAgentMetadataTest, FaceMatchBecomesOneFaceWithFourAttributes)
{
    struct
    {
        const char* listType;
        std::string expectedListText;
        std::string expectedTrackId; //< List code in the fourth group's first two digits.
    } cases[] = {
        {"whiteList", "Allow list", "001a2b3c-4d5e-0000-0007-010001c0dcda"},
        {"blackList", "Block list", "001a2b3c-4d5e-0000-0007-020001c0dcda"},
        {"WhiteList", "Unregistered", "001a2b3c-4d5e-0000-0007-000001c0dcda"},
        {"", "Unregistered", "001a2b3c-4d5e-0000-0007-000001c0dcda"},
    };
    for (const auto& c: cases)
    {
        m_handler = nx::sdk::makePtr<test::RecordingHandler>();
        m_agent->setHandler(m_handler.get());
        const int64_t before = nowUs();
        DeviceAgentTestAccess::faceMatch(*m_agent, match(7, c.listType, kCameraTimeUs));

        const auto packet = lastPacket(1);
        EXPECT_TRUE(packet.isObjectPacket) << "case: " << c.listType;
        EXPECT_LE(before, packet.timestampUs) << "case: " << c.listType;
        ASSERT_EQ(1u, packet.objects.size()) << "case: " << c.listType;
        const auto& face = packet.objects[0];
        EXPECT_EQ("zok.base.Face", face.typeId) << "case: " << c.listType;
        EXPECT_EQ(c.expectedTrackId, face.trackId) << "case: " << c.listType;
        test::expectBox({0, 0, 1, 1}, face.box, c.listType);
        EXPECT_FLOAT_EQ(1.0f, face.confidence);
        const std::vector<std::pair<std::string, std::string>> attributes = {
            {"personListType", c.expectedListText},
            {"name", "Alice Example"},
            {"sex", "female"},
            {"remarks", "visitor"},
        };
        EXPECT_EQ(attributes, face.attributes) << "case: " << c.listType;
    }
}

TEST_F(DeviceAgentMetadataTest, FaceTracksShareAMinuteForEnrolledPeopleOnly)
{
    struct
    {
        const char* name;
        int32_t personId;
        int64_t currentTime;
        std::string expectedTrackId;
    } cases[] = {
        {"person 7, second 20 of the minute", 7, 1765000020000000,
            "001a2b3c-4d5e-0000-0007-010001c0dcdb"},
        {"person 7, second 50: same minute", 7, 1765000050000000,
            "001a2b3c-4d5e-0000-0007-010001c0dcdb"},
        {"person 7, next minute", 7, 1765000080000000, "001a2b3c-4d5e-0000-0007-010001c0dcdc"},
        {"person 0: seconds undivided", 0, kCameraTimeUs, "001a2b3c-4d5e-0000-0000-01006933c340"},
        {"negative person: undivided", -1, kCameraTimeUs,
            "001a2b3c-4d5e-ffff-ffff-01006933c340"},
    };
    for (const auto& c: cases)
    {
        DeviceAgentTestAccess::faceMatch(*m_agent, match(c.personId, "whiteList", c.currentTime));
        const auto objects = m_handler->packets().back().objects;
        ASSERT_EQ(1u, objects.size()) << "case: " << c.name;
        EXPECT_EQ(c.expectedTrackId, objects[0].trackId) << "case: " << c.name;
    }
}

TEST_F(DeviceAgentMetadataTest, FaceAttributesPassEmptyTextsUnchanged)
{
    VfdMatchEvent event = match(3, "blackList", kCameraTimeUs);
    event.name.clear();
    event.sex = "M"; //< Not mapped to the sex enumeration's items.
    event.res.clear();
    DeviceAgentTestAccess::faceMatch(*m_agent, event);

    const std::vector<std::pair<std::string, std::string>> attributes = {
        {"personListType", "Block list"}, {"name", ""}, {"sex", "M"}, {"remarks", ""}};
    EXPECT_EQ(attributes, lastPacket(1).objects.at(0).attributes);
}

TEST_F(DeviceAgentMetadataTest, AlarmStatesBecomeEventsWithSharedStartAndStopKeys)
{
    AlarmStatus status;
    status.alarms = {
        {0, 1, true}, {0, 1, false},
        {1, 1, true}, {1, 1, false},
        {2, 2, true},
        {3, 1, false},
        {7, -4, true}, {7, 5, false},
    };
    const int64_t before = nowUs();
    DeviceAgentTestAccess::alarms(*m_agent, status);

    struct
    {
        std::string typeId;
        std::string description;
        bool active;
        std::string key;
    } expected[] = {
        {"nx.brelo_zok.PEA.tripwireAlarm", "Line Crossing started", true,
            "nx.brelo_zok.PEA.tripwireAlarm_1"},
        {"nx.brelo_zok.PEA.tripwireAlarm", "Line Crossing stopped", false,
            "nx.brelo_zok.PEA.tripwireAlarm_1"},
        {"nx.brelo_zok.PEA.perimeterAlarm", "Perimeter Intrusion started", true,
            "nx.brelo_zok.PEA.perimeterAlarm_1"},
        {"nx.brelo_zok.PEA.perimeterAlarm", "Perimeter Intrusion stopped", false,
            "nx.brelo_zok.PEA.perimeterAlarm_1"},
        {"nx.brelo_zok.VFD.VfdDetectAlarm", "Face Detect alarm started", true,
            "nx.brelo_zok.VFD.VfdDetectAlarm_2"},
        {"nx.brelo_zok.VFD.VfdMatchAlarm", "Face Recognition alarm stopped", false,
            "nx.brelo_zok.VFD.VfdMatchAlarm_1"},
        {"nx.stub.unknownAlarm", "Alarm started", true, "nx.stub.unknownAlarm_-4"},
        {"nx.stub.unknownAlarm", "Alarm stopped", false, "nx.stub.unknownAlarm_5"},
    };

    const auto packet = lastPacket(1);
    EXPECT_FALSE(packet.isObjectPacket);
    EXPECT_LE(before, packet.timestampUs);
    ASSERT_EQ(std::size(expected), packet.events.size());
    for (size_t i = 0; i < packet.events.size(); ++i)
    {
        const auto& event = packet.events[i];
        EXPECT_EQ(expected[i].typeId, event.typeId) << "item " << i;
        EXPECT_EQ(expected[i].description, event.description) << "item " << i;
        EXPECT_EQ(expected[i].active, event.active) << "item " << i;
        EXPECT_EQ(expected[i].key, event.key) << "item " << i;
        EXPECT_EQ("", event.caption) << "item " << i;
        EXPECT_FLOAT_EQ(1.0f, event.confidence) << "item " << i;
    }
}

} // namespace
