// Stopping a subscriber wherever its worker is: in the back-off, on a silent long connection,
// waiting for a configuration answer, parsing the port answer, inside a callback; and where the
// subscriber is destroyed.

#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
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

/**
 * A long connection looks at the run state only when stop() wakes it: one that waited for its
 * own poll, or for the connection's time-out timer, would outlast the stop wait, and stop() would
 * detach the worker.
 */
Vigrel::SubscriberTiming wokenOnlyTiming()
{
    Vigrel::SubscriberTiming timing = test::fastSubscriberTiming();
    timing.transferPoll = 10min;
    timing.longConnectTimeoutSec = 600;
    return timing;
}

/**
 * libcurl wakes a transfer once by itself this long after it began to connect: a document
 * written later finds the transfer with no timer of libcurl's own left.
 */
constexpr int kAfterLibcurlsEarlyTimerMs = 500;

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
    ASSERT_TRUE(subscriber->run());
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
    ASSERT_TRUE(subscriber->run());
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

TEST_F(SubscriberStopTest, StopOnASilentLongConnectionEndsItAndJoinsTheWorker)
{
    test::ScopedSubscriberTiming scopedTiming(wokenOnlyTiming());
    camsim::LongPollScript script;
    script.pieces = {{docs::alarmStatus({}), kAfterLibcurlsEarlyTimerMs}};
    m_camera.setLongPollScript(script); //< Then silent, kept open after the unsubscription too.

    auto subscriber = makeSubscriber();
    subscriber->m_onError = [probe = std::make_shared<DestructionProbe>(m_events)](
        const std::string&) {};
    ASSERT_TRUE(subscriber->run());
    ASSERT_TRUE(m_events.waitFor("alarm"));
    ASSERT_EQ(1, m_camera.openLongConnections());
    subscriber->stop();
    EXPECT_FALSE(m_log.contains(kDetachedLine));
    EXPECT_TRUE(m_log.contains("Unsubscribed send."));
    EXPECT_EQ(std::string::npos, m_log.text().find("Subscription connection closed"))
        << "a stream ended by stop() is no failure";

    subscriber.reset(); //< The worker was joined: this was the last owner.
    EXPECT_EQ("destroyed on " + threadName(std::this_thread::get_id()), waitForDestruction());
    EXPECT_TRUE(m_camera.waitForLongConnections(0, 10000)) << "the camera sees it closed";
    EXPECT_EQ(1u, m_camera.requestsTo("/SetSubscribe").size());
}

TEST_F(SubscriberStopTest, StopWhileAConfigurationAnswerIsLateSubscribesNothing)
{
    test::ScopedSubscriberTiming scopedTiming(test::fastSubscriberTiming());
    const camsim::Answer tripwire{200, docs::tripwireConfig(docs::sampleLines())};
    const camsim::Answer perimeter{200, docs::perimeterConfig(docs::sampleRegions())};
    const struct
    {
        const char* name;
        const char* latePath; //< Answered only after the test is over.
        std::vector<std::string> expectedPaths; //< All that the camera receives.
    } cases[] = {
        // The long-poll port is not known yet: the unsubscription goes to the default one.
        {"port", "/GetPortConfig", {"/GetPortConfig/1"}},
        {"tripwire", "/GetSmartTripwireConfig",
            {"/GetPortConfig/1", "/GetSmartTripwireConfig/1", "/SetUnSubscribe/1"}},
        {"perimeter", "/GetSmartPerimeterConfig",
            {"/GetPortConfig/1", "/GetSmartTripwireConfig/1", "/GetSmartPerimeterConfig/1",
                "/SetUnSubscribe/1"}},
        {"face detection, the last before subscribing", "/GetSmartVfdConfig",
            {"/GetPortConfig/1", "/GetSmartTripwireConfig/1", "/GetSmartPerimeterConfig/1",
                "/GetSmartVfdConfig/1", "/SetUnSubscribe/1"}},
    };
    for (const auto& c: cases)
    {
        m_log.clear();
        m_camera.clearRequests();
        m_camera.clearAnswer("/GetPortConfig");
        m_camera.setAnswer("/GetSmartTripwireConfig", tripwire);
        m_camera.setAnswer("/GetSmartPerimeterConfig", perimeter);
        m_camera.setAnswer("/GetSmartVfdConfig", {200, docs::vfdConfig()});
        const std::string late = c.latePath;
        camsim::Answer lateAnswer = late == "/GetPortConfig"
            ? camsim::Answer{200, docs::portConfig(m_camera.longPollPort())}
            : late == "/GetSmartTripwireConfig" ? tripwire
            : late == "/GetSmartPerimeterConfig" ? perimeter
            : camsim::Answer{200, docs::vfdConfig()};
        lateAnswer.delayMs = 600000;
        m_camera.setAnswer(late, lateAnswer);

        test::ScopedEnableOutput output(true); //< The state lines show how far the worker went.
        auto subscriber = makeSubscriber();
        ASSERT_TRUE(subscriber->run()) << "case: " << c.name;
        ASSERT_TRUE(m_camera.waitForRequests(late, 1, 10000)) << "case: " << c.name;
        subscriber->stop();
        const std::weak_ptr<Vigrel::Subscriber> watcher = subscriber;
        subscriber.reset();
        EXPECT_TRUE(watcher.expired()) << "case: " << c.name << ": the worker was joined";

        std::vector<std::string> paths;
        for (const auto& request: m_camera.requests())
            paths.push_back(request.path);
        EXPECT_EQ(c.expectedPaths, paths) << "case: " << c.name;
        EXPECT_FALSE(m_log.contains(kDetachedLine)) << "case: " << c.name;
        EXPECT_TRUE(m_log.contains("POST " + late + " failed: ended by stop, URL: http://127.0.0.1:"
            + std::to_string(m_camera.httpPort()) + late + "/1")) << "case: " << c.name;
        for (const auto& m: m_log.messages())
        {
            EXPECT_NE(0u, m.rfind("Error: ", 0)) << "case: " << c.name << ": no failure: " << m;
            EXPECT_NE(0u, m.rfind("State -> 100", 0)) << "case: " << c.name << ": " << m;
        }
    }
}

TEST_F(SubscriberStopTest, StopReturnsWhileThePortAnswerIsStillParsed)
{
    // The worker is held in its parse: stop() can only detach it, and need not wait long.
    Vigrel::SubscriberTiming timing = test::fastSubscriberTiming();
    timing.stopWait = 20ms;
    test::ScopedSubscriberTiming scopedTiming(timing);
    camsim::LongPollScript script;
    script.pieces = {{docs::alarmStatus({})}};
    script.end = camsim::StreamEnd::Close; //< So that a second cycle asks for the port again.
    m_camera.setLongPollScript(script);

    // The second cycle's parse is held: the first gave the long-poll port, where the
    // unsubscription goes.
    test::HeldStep parse;
    int parses = 0; //< On the worker only.
    auto subscriber = makeSubscriber();
    Vigrel::SubscriberTestAccess::onPortAnswerParse(*subscriber,
        [&parse, &parses]()
        {
            if (++parses == 2)
                parse.pass();
        });
    subscriber->m_onError = [probe = std::make_shared<DestructionProbe>(m_events)](
        const std::string&) {};
    ASSERT_TRUE(subscriber->run());
    ASSERT_TRUE(parse.waitUntilEntered());

    auto stopped = std::async(std::launch::async, [&subscriber]() { subscriber->stop(); });
    const bool returned = stopped.wait_for(20s) == std::future_status::ready;
    parse.release(); //< Also when stop() did not return: it would wait for the parse forever.
    stopped.wait();
    EXPECT_TRUE(returned) << "stop() waited for the parse";
    EXPECT_EQ(1u, m_camera.requestsTo("/SetUnSubscribe/1").size());
    EXPECT_TRUE(m_log.contains(kDetachedLine));

    // Back from its parse, the worker finds the subscriber stopped and leaves with it.
    const std::weak_ptr<Vigrel::Subscriber> watcher = subscriber;
    subscriber.reset();
    EXPECT_FALSE(waitForDestruction().empty());
    EXPECT_TRUE(watcher.expired());
    EXPECT_EQ(1u, m_camera.requestsTo("/SetSubscribe").size());
}

TEST_F(SubscriberStopTest, WorkerBusyInACallbackIsLeftToDestroyTheSubscriber)
{
    // The last resort: a worker that stop() cannot end, because it runs the owner's code.
    Vigrel::SubscriberTiming timing = test::fastSubscriberTiming();
    timing.stopWait = 20ms;
    test::ScopedSubscriberTiming scopedTiming(timing);
    camsim::LongPollScript script;
    script.pieces = {{docs::alarmStatus({})}};
    m_camera.setLongPollScript(script);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto subscriber = test::subscriberFor(m_camera);
    subscriber->m_onAlarmStatus = [this, released](const AlarmStatus&)
        {
            m_events.add("alarm");
            released.wait_for(std::chrono::seconds(30));
        };
    subscriber->m_onError = [probe = std::make_shared<DestructionProbe>(m_events)](
        const std::string&) {};
    ASSERT_TRUE(subscriber->run());
    ASSERT_TRUE(m_events.waitFor("alarm"));
    subscriber->stop();
    EXPECT_TRUE(m_log.contains(kDetachedLine));
    EXPECT_TRUE(m_log.contains("Unsubscribed send."));

    const std::weak_ptr<Vigrel::Subscriber> watcher = subscriber;
    subscriber.reset();
    EXPECT_FALSE(watcher.expired()) << "the worker keeps its subscriber";

    // Back from the callback, the worker finds its transfer stopped, leaves and takes the
    // subscriber with it.
    release.set_value();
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
    timing.stopWait = Vigrel::SubscriberTiming().stopWait;
    test::ScopedSubscriberTiming scopedTiming(timing);
    m_camera.setRefuseConnections(true);

    auto subscriber = makeSubscriber();
    Vigrel::Subscriber* const self = subscriber.get();
    subscriber->m_onError =
        [self, probe = std::make_shared<DestructionProbe>(m_events)](const std::string&)
        {
            self->stop();
        };
    ASSERT_TRUE(subscriber->run());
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
