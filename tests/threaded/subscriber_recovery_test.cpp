// Recovery against the simulated camera, with shortened waits: the retry schedule, the error
// texts for the operator, data resetting the count, and the "cannot access" notices.

#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Network/subscriber.h"
#include "camera_sim.h"
#include "camera_sim_documents.h"
#include "subscriber_fixture.h"
#include "subscriber_test_access.h"
#include "test_support.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
namespace docs = camsim::documents;
using Access = Vigrel::SubscriberTestAccess;

namespace {

bool startsWith(const std::string& text, const std::string& head)
{
    return text.rfind(head, 0) == 0;
}

bool endsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class SubscriberRecoveryTest: public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::startSubscribableCamera(m_camera));
    }

    std::shared_ptr<Vigrel::Subscriber> makeSubscriber()
    {
        auto subscriber = test::subscriberFor(m_camera);
        Vigrel::Subscriber* const raw = subscriber.get(); //< The callback is its own member.
        subscriber->m_onError = [this, raw](const std::string& text)
            { onError(text, Access::lastLostNotifyTime(*raw)); };
        return subscriber;
    }

    /**
     * Records the text with the number of failed cycles logged before it, and the subscriber's
     * own time of its last notice (read on the worker, which writes it): a time taken here
     * would carry the delays of a loaded machine.
     */
    void onError(const std::string& text, std::chrono::steady_clock::time_point noticeTime)
    {
        int failures = 0;
        for (const auto& m: m_log.messages())
            failures += startsWith(m, "Error: ") ? 1 : 0;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(std::to_string(failures) + " " + text);
        m_noticeTimes.push_back(noticeTime);
    }

    std::vector<std::string> errors() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }

    /** The messages of the log that begin with `head`. */
    std::vector<std::string> messagesStartingWith(const std::string& head) const
    {
        std::vector<std::string> result;
        for (const auto& m: m_log.messages())
        {
            if (startsWith(m, head))
                result.push_back(m);
        }
        return result;
    }

    bool waitForMessages(const std::string& head, size_t count, int timeoutMs = 20000) const
    {
        return test::waitUntil(
            [&]() { return messagesStartingWith(head).size() >= count; }, timeoutMs);
    }

    test::ScopedSubscriberTiming m_timing{test::fastSubscriberTiming()};
    test::LogCapture m_log;
    camsim::CameraSimulator m_camera;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_errors;
    std::vector<std::chrono::steady_clock::time_point> m_noticeTimes; //< One per error text.
};

TEST_F(SubscriberRecoveryTest, FailedCyclesBackOffAndReportEveryFifthFailure)
{
    m_camera.setRefuseConnections(true);
    auto subscriber = makeSubscriber();
    ASSERT_TRUE(subscriber->run());
    ASSERT_TRUE(waitForMessages("Error: ", 11));
    subscriber->stop();

    const auto failures = messagesStartingWith("Error: ");
    const int expectedDelays[] = {2, 4, 8, 16, 32, 60, 60, 60, 60, 60, 60};
    for (int n = 1; n <= 11; ++n)
    {
        EXPECT_EQ("Error: Failed to get port config. Retry count: " + std::to_string(n)
                + ", retrying in " + std::to_string(expectedDelays[n - 1]) + " ms",
            failures.at(n - 1));
    }
    const std::string text = "127.0.0.1 wrong in subscription.";
    const auto reported = errors();
    ASSERT_GE(reported.size(), 2u);
    EXPECT_EQ("5 " + text, reported[0]);
    EXPECT_EQ("10 " + text, reported[1]);
    for (const auto& e: reported)
        EXPECT_EQ(std::string::npos, e.find("cannot access")) << "never reached: no notice";
    EXPECT_TRUE(m_log.contains("POST /GetPortConfig failed: Couldn't connect to server, URL: "
        "http://127.0.0.1:" + std::to_string(m_camera.httpPort()) + "/GetPortConfig/1"));
}

TEST_F(SubscriberRecoveryTest, DataOnTheLongConnectionResetsTheCount)
{
    camsim::LongPollScript script;
    script.pieces = {{docs::alarmStatus({})}};
    script.end = camsim::StreamEnd::Close;
    m_camera.setLongPollScript(script);
    m_camera.setRefuseConnections(true);

    auto subscriber = makeSubscriber();
    ASSERT_TRUE(subscriber->run());
    ASSERT_TRUE(waitForMessages("Error: Failed to get port config", 3));
    m_camera.setRefuseConnections(false);
    ASSERT_TRUE(waitForMessages("Error: Subscription connection closed", 6));
    subscriber->stop();

    // Every connection's data ends a count of 1 or more: after the refusals, and after each close.
    EXPECT_GE(m_log.count("Subscription recovered, retry counter reset to 0."), 6);
    // The first closed connection set the loss flag; the next one's data cleared it, and so on.
    EXPECT_GE(m_log.count("Connection recovered, long-connection loss flag cleared."), 5);
    for (const auto& m: messagesStartingWith("Error: Subscription connection closed"))
    {
        EXPECT_EQ("Error: Subscription connection closed. Retry count: 1, retrying in 2 ms", m);
    }
    // How long a connection was silent depends on the machine's load: only the form is fixed.
    const std::regex closing(".*\\. Last data received at [-0-9]{10} [:.0-9]{12}, silent for "
        "[0-9]+ s\\.");
    for (const auto& m: messagesStartingWith("Subscription connection closed: "))
        EXPECT_TRUE(std::regex_match(m, closing)) << m;
    // Only the refusals count up to a report: each closed connection came after data. How many
    // refusals came before the camera took connections again depends on the machine's load.
    const size_t refusals = messagesStartingWith("Error: Failed to get port config").size();
    std::vector<std::string> expectedErrors;
    for (size_t n = 5; n <= refusals; n += 5)
        expectedErrors.push_back(std::to_string(n) + " 127.0.0.1 wrong in subscription.");
    EXPECT_EQ(expectedErrors, errors());
}

TEST_F(SubscriberRecoveryTest, ErrorAnswerToTheSubscriptionFailsTheCycleLikeAClosedConnection)
{
    const struct
    {
        const char* name;
        int status;
        std::string body;
        camsim::StreamEnd end;
    } cases[] = {
        {"401 with a page, kept open", 401, "<html><body>401 Unauthorized</body></html>",
            camsim::StreamEnd::KeepOpenSilent},
        // A well-formed document in an error answer is no data of the camera's.
        {"500 with an alarm document", 500, docs::alarmStatus({{"perimeterAlarm", 1, true}}),
            camsim::StreamEnd::Close},
        {"302 without a body, kept open", 302, "", camsim::StreamEnd::KeepOpenSilent},
    };
    for (const auto& c: cases)
    {
        m_log.clear();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_errors.clear();
            m_noticeTimes.clear();
        }
        camsim::LongPollScript script;
        script.status = c.status;
        script.pieces = {{c.body}};
        script.end = c.end;
        m_camera.setLongPollScript(script);

        int alarms = 0; //< Written by the worker, read after it was joined.
        auto subscriber = makeSubscriber();
        subscriber->m_onAlarmStatus = [&alarms](const AlarmStatus&) { ++alarms; };
        ASSERT_TRUE(subscriber->run()) << "case: " << c.name;
        ASSERT_TRUE(waitForMessages("Error: ", 5)) << "case: " << c.name;
        ASSERT_TRUE(test::waitUntil([&]() { return !errors().empty(); })) << "case: " << c.name;
        subscriber->stop();

        const auto failures = messagesStartingWith("Error: ");
        const int expectedDelays[] = {2, 4, 8, 16, 32};
        for (int n = 1; n <= 5; ++n)
        {
            EXPECT_EQ("Error: Subscription connection closed. Retry count: " + std::to_string(n)
                    + ", retrying in " + std::to_string(expectedDelays[n - 1]) + " ms",
                failures.at(n - 1)) << "case: " << c.name;
        }
        EXPECT_EQ("5 127.0.0.1 wrong in subscription.", errors().at(0)) << "case: " << c.name;
        EXPECT_GE(m_log.count("Subscription refused: HTTP " + std::to_string(c.status)), 5)
            << "case: " << c.name;
        EXPECT_TRUE(messagesStartingWith("Subscription connection closed: ").empty())
            << "case: " << c.name;
        EXPECT_FALSE(m_log.contains("Subscription recovered, retry counter reset to 0."))
            << "case: " << c.name;
        EXPECT_FALSE(m_log.contains("Connection recovered, long-connection loss flag cleared."))
            << "case: " << c.name;
        EXPECT_EQ(0, alarms) << "case: " << c.name;
    }
}

TEST_F(SubscriberRecoveryTest, RefusedLongConnectionBeforeAnyData)
{
    const camsim::RefusingPort deadPort;
    ASSERT_TRUE(deadPort.isHeld());
    m_camera.setAnswer("/GetPortConfig", {200, docs::portConfig(deadPort.port())});

    auto subscriber = makeSubscriber();
    ASSERT_TRUE(subscriber->run());
    ASSERT_TRUE(waitForMessages("Error: Subscription connection closed", 1));
    subscriber->stop();

    const auto closings = messagesStartingWith("Subscription connection closed: ");
    ASSERT_FALSE(closings.empty());
    EXPECT_EQ("Subscription connection closed: Couldn't connect to server. No data received yet.",
        closings[0]);
}

TEST_F(SubscriberRecoveryTest, NoticesWhileBothConnectionsAreLost)
{
    // Long connections end at once and carry nothing, so the loss flag stays set.
    camsim::LongPollScript script;
    script.end = camsim::StreamEnd::Close;
    m_camera.setLongPollScript(script);

    auto subscriber = makeSubscriber();
    ASSERT_TRUE(subscriber->run());
    ASSERT_TRUE(waitForMessages("Error: Subscription connection closed", 1));
    m_camera.setRefuseConnections(true);
    const std::string head = "Both short and long connections lost, notifying (elapsed interval: ";
    ASSERT_TRUE(waitForMessages(head, 7, 30000));
    subscriber->stop();

    const auto notices = messagesStartingWith(head);
    const int intervals[] = {30, 60, 120, 240, 480, 600, 600};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(head + std::to_string(intervals[i]) + " s).", notices.at(i));

    const std::string text = "127.0.0.1:" + std::to_string(m_camera.httpPort())
        + " cannot access. Wait for some time or Reset device.";
    std::vector<std::chrono::steady_clock::time_point> noticeTimes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < m_errors.size(); ++i)
        {
            if (endsWith(m_errors[i], text))
                noticeTimes.push_back(m_noticeTimes[i]);
        }
    }
    ASSERT_GE(noticeTimes.size(), 7u);
    // Each notice, as the subscriber timed it, comes no earlier than its interval after the
    // previous one (1 s = 2 ms here).
    for (int i = 1; i < 7; ++i)
    {
        EXPECT_GE(noticeTimes[i] - noticeTimes[i - 1], intervals[i] * std::chrono::milliseconds(2))
            << "notice " << i + 1;
    }
}

} // namespace
