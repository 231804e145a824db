// Stopping a subscriber wherever its worker is: in the back-off, on a silent long connection,
// inside a callback; and where the subscriber is destroyed.

#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Network/subscriber.h"
#include "camera_sim.h"
#include "camera_sim_documents.h"
#include "test_support.h"
#include "subscriber_fixture.h"
#include "test_support.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
namespace docs = camsim::documents;
using namespace std::chrono_literals;

namespace {

const std::string kDetachedLine =
    "Worker thread still busy (stuck in network read), detached; it will exit on its own.";

std::string threadName(std::thread::id id)
{
    std::ostringstream out;
    out << id;
    return out.str();
}

/** Lives inside a callback of the subscriber: records the thread that destroys the subscriber. */
struct DestructionProbe
{
    explicit DestructionProbe(test::EventLog& log): log(log) {}
    ~DestructionProbe() { log.add("destroyed on " + threadName(std::this_thread::get_id())); }
    test::EventLog& log;
};

class SubscriberStopTest: public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::startSubscribableCamera(m_camera));
    }

    std::shared_ptr<Vigrel::Subscriber> makeSubscriber()
    {
        auto subscriber = test::subscriberFor(m_camera);
        subscriber->m_onAlarmStatus = [this](const AlarmStatus&) { m_events.add("alarm"); };
        return subscriber;
    }

    /** Waits for the subscriber's destruction; the text names the destroying thread. */
    std::string waitForDestruction()
    {
        std::string destruction;
        test::waitUntil([&]()
            {
                for (const auto& e: m_events.events())
                {
                    if (e.rfind("destroyed on ", 0) == 0)
                        destruction = e;
                }
                return !destruction.empty();
            });
        return destruction;
    }

    test::LogCapture m_log;
    camsim::CameraSimulator m_camera;
    test::EventLog m_events;
};

TEST_F(SubscriberStopTest, StopInTheBackOffJoinsTheWorker)
{
    // Production stop wait; a back-off far longer than it.
    Vigrel::SubscriberTiming timing;
    timing.backoffBase = 60s;
    test::ScopedSubscriberTiming scopedTiming(timing);
    m_camera.setRefuseConnections(true);

    test::ScopedEnableOutput output(true);
    auto subscriber = makeSubscriber();
    subscriber->run();
    ASSERT_TRUE(test::waitUntil([&]()
        { return m_log.contains("Error: Failed to get port config. Retry count: 1, "
            "retrying in 60000 ms"); }));
    subscriber->stop();
    EXPECT_FALSE(m_log.contains(kDetachedLine));
    EXPECT_TRUE(m_log.contains("State -> 0  Stopped"));

    subscriber->stop();
    subscriber.reset();
    EXPECT_EQ(1, m_log.count("Stopping subscription..."));
    EXPECT_EQ(1, m_log.count("State -> 0  Stopped"));
}

TEST_F(SubscriberStopTest, WorkerKeepsARunningSubscriberUntilItIsStopped)
{
    test::ScopedSubscriberTiming scopedTiming(test::fastSubscriberTiming());
    m_camera.setRefuseConnections(true);
    auto subscriber = makeSubscriber();
    subscriber->m_onError = [probe = std::make_shared<DestructionProbe>(m_events)](
        const std::string&) {};
    subscriber->run();
    const std::weak_ptr<Vigrel::Subscriber> watcher = subscriber;
    subscriber.reset();
    ASSERT_TRUE(test::waitUntil([&]() { return m_log.contains(
        "Error: Failed to get port config. Retry count: 3, retrying in 8 ms"); }));
    EXPECT_TRUE(m_events.events().empty()) << "the owner must stop it";

    subscriber = watcher.lock();
    ASSERT_TRUE(subscriber);
    subscriber->stop();
    subscriber.reset(); //< The worker was joined: this was the last owner.
    EXPECT_EQ("destroyed on " + threadName(std::this_thread::get_id()), waitForDestruction());
    EXPECT_EQ(1, m_log.count("Stopping subscription..."));
    EXPECT_FALSE(m_log.contains(kDetachedLine));
}

TEST_F(SubscriberStopTest, StopOnASilentLongConnectionDetachesAndTheWorkerDestroysTheSubscriber)
{
    test::ScopedSubscriberTiming scopedTiming(test::fastSubscriberTiming());
    camsim::LongPollScript script;
    script.pieces = {{docs::alarmStatus({})}};
    m_camera.setLongPollScript(script); //< Then silent, the connection kept open.

    auto subscriber = makeSubscriber();
    subscriber->m_onError = [probe = std::make_shared<DestructionProbe>(m_events)](
        const std::string&) {};
    subscriber->run();
    ASSERT_TRUE(m_events.waitFor("alarm"));
    subscriber->stop();
    EXPECT_TRUE(m_log.contains(kDetachedLine));
    EXPECT_TRUE(m_log.contains("Unsubscribed send."));

    const std::weak_ptr<Vigrel::Subscriber> watcher = subscriber;
    subscriber.reset();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(watcher.expired()) << "the worker keeps its subscriber";

    // The next piece is refused; the worker leaves and takes the subscriber with it.
    m_camera.push(docs::alarmStatus({}));
    const std::string destruction = waitForDestruction();
    EXPECT_FALSE(destruction.empty());
    EXPECT_NE("destroyed on " + threadName(std::this_thread::get_id()), destruction);
    EXPECT_TRUE(watcher.expired());

    EXPECT_EQ(1, m_events.count("alarm"));
    EXPECT_EQ(1, m_log.count("Stopping subscription..."));
    EXPECT_EQ(1, m_log.count("Unsubscribed send."));
    EXPECT_EQ(std::string::npos, m_log.text().find("Subscription connection closed"));
}

TEST_F(SubscriberStopTest, StopFromACallbackDetachesAtOnce)
{
    // Production stop wait: waiting on itself would take it whole and log the detach line.
    Vigrel::SubscriberTiming timing = test::fastSubscriberTiming();
    timing.stopPoll = Vigrel::SubscriberTiming().stopPoll;
    timing.stopPollCount = Vigrel::SubscriberTiming().stopPollCount;
    test::ScopedSubscriberTiming scopedTiming(timing);
    m_camera.setRefuseConnections(true);

    auto subscriber = makeSubscriber();
    Vigrel::Subscriber* const self = subscriber.get();
    subscriber->m_onError =
        [self, probe = std::make_shared<DestructionProbe>(m_events)](const std::string&)
        {
            self->stop();
        };
    subscriber->run();
    subscriber.reset(); //< Only the worker owns it now.

    const std::string destruction = waitForDestruction();
    EXPECT_FALSE(destruction.empty());
    EXPECT_NE("destroyed on " + threadName(std::this_thread::get_id()), destruction);
    EXPECT_EQ(1, m_log.count("Stopping subscription..."));
    EXPECT_FALSE(m_log.contains(kDetachedLine));
    // stop() came at the fifth failure and ended the back-off: no sixth cycle.
    EXPECT_TRUE(m_log.contains("Error: Failed to get port config. Retry count: 5, "
        "retrying in 32 ms"));
    EXPECT_EQ(std::string::npos, m_log.text().find("Retry count: 6"));
}

} // namespace
