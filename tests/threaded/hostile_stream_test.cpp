// The long connection against a simulated camera whose stream is hostile or at the edge: a
// document just under the buffer limit and a camera that tries to forge log lines.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Network/subscriber.h"
#include "camera_sim.h"
#include "camera_sim_documents.h"
#include "stream_test_documents.h"
#include "subscriber_fixture.h"
#include "test_support.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
namespace docs = camsim::documents;

namespace {

using test::alarmDocument;

/** A target list of exactly `size` bytes: an image fills it, leading line ends make it exact. */
std::string targetListOfSize(size_t size)
{
    docs::Target target;
    target.imageBytes = 1;
    const size_t frame = docs::targetList(docs::Header(), {target}).size() - 4;
    target.imageBytes = static_cast<int>((size - frame) / 4 * 3);
    const std::string document = docs::targetList(docs::Header(), {target});
    return std::string(size - document.size(), '\n') + document;
}

class HostileStreamTest: public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(test::startSubscribableCamera(m_camera)); }

    std::shared_ptr<Vigrel::Subscriber> makeSubscriber()
    {
        auto subscriber = test::subscriberFor(m_camera);
        subscriber->m_onPEAResult = [this](const PEAResult& r)
            { m_events.add("targets:" + std::to_string(r.targets.size())); };
        subscriber->m_onAlarmStatus =
            [this](const AlarmStatus& a) { m_events.add("alarm:" + a.deviceName); };
        return subscriber;
    }

    test::ScopedSubscriberTiming m_timing{test::fastSubscriberTiming()};
    test::LogCapture m_log;
    camsim::CameraSimulator m_camera;
    test::EventLog m_events;
};

TEST_F(HostileStreamTest, PieceThatCompletesADocumentNearTheLimitAndCarriesAnotherLosesNeither)
{
    const std::string big = targetListOfSize(test::kMessageBufferLimit - 100);
    ASSERT_EQ(test::kMessageBufferLimit - 100, big.size());
    // The second write, a moment later, ends the big document and carries a small one:
    // libcurl hands it over as one piece, which takes the buffer past the limit.
    camsim::LongPollScript script;
    script.pieces = {{big.substr(0, big.size() - 50)},
        {big.substr(big.size() - 50) + alarmDocument("small"), /*delayMs*/ 100}};
    m_camera.setLongPollScript(script);

    auto subscriber = makeSubscriber();
    subscriber->run();
    EXPECT_TRUE(m_events.waitFor("alarm:small", 1, 120000));
    test::stopAndCloseStream(m_camera, *subscriber);

    EXPECT_EQ((std::vector<std::string>{"targets:1", "alarm:small"}), m_events.events());
    EXPECT_FALSE(m_log.contains(test::kOverflowLine));
}

TEST_F(HostileStreamTest, ServerAddressWithALineFeedCannotForgeALogLine)
{
    const std::string forged = "[subscriber] [127.0.0.1] [2024-01-01 00:00:00.000] Forged line";
    const std::string address = "http://10.0.0.1:9000/a\n" + forged + "\r\n";
    camsim::LongPollScript script;
    script.pieces = {{docs::subscriptionAddress(address)}, {alarmDocument("after")}};
    m_camera.setLongPollScript(script);

    auto subscriber = makeSubscriber();
    subscriber->run();
    ASSERT_TRUE(m_events.waitFor("alarm:after")); //< Documents are handled in stream order.
    test::stopAndCloseStream(m_camera, *subscriber);

    int addressLines = 0;
    for (const auto& line: m_log.lines())
    {
        std::string message;
        ASSERT_TRUE(test::splitLogLine(line, nullptr, nullptr, nullptr, &message)) << line;
        EXPECT_NE("Forged line", message);
        addressLines += line.find("Server address updated: ") != std::string::npos;
    }
    EXPECT_EQ(1, addressLines);
    EXPECT_TRUE(m_log.contains(
        "Server address updated: http://10.0.0.1:9000/a\\n" + forged + "\\r\\n"));

    // The camera gets its address back as it wrote it.
    const auto unsubscriptions = m_camera.requestsTo("/SetUnSubscribe");
    ASSERT_EQ(1u, unsubscriptions.size());
    EXPECT_NE(std::string::npos, unsubscriptions[0].body.find("<![CDATA[" + address + "]]>"));
}

} // namespace
