// The long connection against a simulated camera whose stream is hostile or at the edge: a
// document just under the buffer limit, a camera that tries to forge log lines, and an interim
// answer before the stream.

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Network/subscriber.h"
#include "camera_sim.h"
#include "camera_sim_documents.h"
#include "costly_markup.h"
#include "loopback_listener.h"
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

/**
 * The long-poll port of a camera that answers the subscription with an interim "100 Continue"
 * before its "200 OK" and `document`, unasked, as some HTTP servers do. Written by hand: an HTTP
 * server library sends an interim answer only when the request asks for one. An unsubscription
 * gets 200 and ends the streams, as the camera does.
 */
class InterimAnswerCamera
{
public:
    explicit InterimAnswerCamera(std::string document):
        m_document(std::move(document)),
        m_thread([this]() { serve(); })
    {
    }

    ~InterimAnswerCamera()
    {
        m_stopping = true;
        m_thread.join();
        closeStreams();
    }

    InterimAnswerCamera(const InterimAnswerCamera&) = delete;
    InterimAnswerCamera& operator=(const InterimAnswerCamera&) = delete;

    int port() const { return m_listener.port(); }

private:
    static constexpr int kAcceptPollMs = 20;
    static constexpr int kReadTimeoutSec = 10; //< Bounds a client that never sends its request.

    void serve()
    {
        while (!m_stopping)
        {
            const int connection = m_listener.accept(kAcceptPollMs);
            if (connection < 0)
                continue;
            const timeval readTimeout{kReadTimeoutSec, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &readTimeout, sizeof readTimeout);
            if (readRequest(connection).rfind("POST /SetSubscribe ", 0) == 0)
            {
                send(connection, "HTTP/1.1 100 Continue\r\n\r\n");
                send(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n"
                    "Connection: close\r\n\r\n" + m_document);
                m_streams.push_back(connection);
                continue;
            }
            send(connection, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            ::close(connection);
            closeStreams();
        }
    }

    /** The request's head and body, as far as they came. */
    static std::string readRequest(int connection)
    {
        static const std::string kHeadEnd = "\r\n\r\n";
        static const std::string kLength = "Content-Length: ";
        std::string request;
        size_t headEnd = std::string::npos;
        size_t length = 0;
        char buffer[4096];
        while (headEnd == std::string::npos || request.size() < headEnd + kHeadEnd.size() + length)
        {
            const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
            if (received <= 0)
                break;
            request.append(buffer, static_cast<size_t>(received));
            if (headEnd == std::string::npos && (headEnd = request.find(kHeadEnd)) != std::string::npos)
            {
                const size_t field = request.find(kLength);
                if (field != std::string::npos && field < headEnd)
                    length = std::strtoul(request.c_str() + field + kLength.size(), nullptr, 10);
            }
        }
        return request;
    }

    static void send(int connection, const std::string& data)
    {
        for (size_t sent = 0; sent < data.size();)
        {
            const ssize_t n = ::send(connection, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    }

    void closeStreams()
    {
        for (const int stream: m_streams)
            ::close(stream);
        m_streams.clear();
    }

    const test::LoopbackListener m_listener;
    const std::string m_document;
    std::atomic<bool> m_stopping{false};
    std::vector<int> m_streams; //< Only the serving thread touches it while it runs.
    std::thread m_thread; //< Last: it starts once the rest is made.
};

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
    ASSERT_TRUE(subscriber->run());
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
    ASSERT_TRUE(subscriber->run());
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

/** A target list whose first target carries `attributes` attributes: cheap to send, not to parse. */
std::string targetListWithAttributes(size_t attributes)
{
    const std::string tag = "<targetId" + test::attributes(attributes);
    const std::string document = docs::targetList(docs::Header(), {docs::Target()});
    const size_t at = document.find("<targetId");
    return document.substr(0, at) + tag + document.substr(at + std::strlen("<targetId"));
}

/** The attributes' refusal line of the parsers. */
constexpr const char* kAttributeRefusal =
    "Failed to parse XML data: more than 256 attributes on one element";

/** `document` with `attributes` attributes on its end tag `tag` (such as "</port"). */
std::string withEndTagAttributes(std::string document, const std::string& tag, size_t attributes)
{
    const size_t at = document.find(tag + ">");
    return document.insert(at + tag.size(), test::attributes(attributes));
}

TEST_F(HostileStreamTest, DocumentTooCostlyToParseIsDroppedAndTheStreamGoesOn)
{
    // Before they were refused, the XML library spent minutes on each, reading their attributes
    // (those of an end tag too, before it drops them), and the stream stood still behind them.
    const struct
    {
        const char* name;
        std::string hostile;
    } cases[] = {
        {"on a start tag", targetListWithAttributes(150000)},
        {"on an end tag",
            withEndTagAttributes(alarmDocument("hostile"), "</alarmStatusInfo", 100000)},
    };
    std::vector<std::string> expected;
    for (const auto& c: cases)
    {
        const std::string before = std::string("before, ") + c.name;
        const std::string after = std::string("after, ") + c.name;
        camsim::LongPollScript script;
        script.pieces = {{alarmDocument(before)}, {c.hostile}, {alarmDocument(after)}};
        m_camera.setLongPollScript(script);
        const int refusals = m_log.count(kAttributeRefusal);

        auto subscriber = makeSubscriber();
        ASSERT_TRUE(subscriber->run());
        EXPECT_TRUE(m_events.waitFor("alarm:" + after, 1, 120000)) << c.name << m_log.text();
        test::stopAndCloseStream(m_camera, *subscriber);

        EXPECT_EQ(refusals + 1, m_log.count(kAttributeRefusal)) << c.name;
        expected.insert(expected.end(), {"alarm:" + before, "alarm:" + after});
    }
    EXPECT_EQ(expected, m_events.events());
}

TEST_F(HostileStreamTest, PortAnswerTooCostlyToParseFailsTheRequest)
{
    const std::string port = docs::portConfig(m_camera.longPollPort());
    const struct
    {
        const char* name;
        std::string hostile;
    } cases[] = {
        {"on a start tag", "<config><port" + test::attributes(100000) + "><longPollingPort>"
            + std::to_string(m_camera.longPollPort()) + "</longPollingPort></port></config>"},
        {"on an end tag", withEndTagAttributes(port, "</port", 100000)},
    };
    for (const auto& c: cases)
    {
        m_camera.setAnswer("/GetPortConfig", {200, c.hostile});
        m_log.clear();

        auto subscriber = makeSubscriber();
        ASSERT_TRUE(subscriber->run());
        EXPECT_TRUE(test::waitUntil(
            [this]()
            {
                return m_log.contains(
                    "Error: Failed to get port config. Retry count: 1, retrying in 2 ms");
            },
            120000)) << c.name << m_log.text();
        subscriber->stop();

        EXPECT_TRUE(m_log.contains(kAttributeRefusal)) << c.name;
        EXPECT_TRUE(m_camera.requestsTo("/SetSubscribe").empty()) << c.name;
    }
}

TEST_F(HostileStreamTest, InterimAnswerBeforeTheSubscriptionsAnswerKeepsTheStream)
{
    InterimAnswerCamera longPoll(alarmDocument("after 100 Continue"));
    m_camera.setAnswer("/GetPortConfig", {200, docs::portConfig(longPoll.port())});

    auto subscriber = makeSubscriber();
    ASSERT_TRUE(subscriber->run());
    EXPECT_TRUE(m_events.waitFor("alarm:after 100 Continue")) << m_log.text();
    subscriber->stop();

    EXPECT_TRUE(m_log.contains("Unsubscribed send."));
    for (const auto& message: m_log.messages())
    {
        EXPECT_NE(0u, message.rfind("Subscription refused", 0)) << message;
        EXPECT_NE(0u, message.rfind("Subscription connection closed", 0)) << message;
    }
}

} // namespace
