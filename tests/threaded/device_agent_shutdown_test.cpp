// Destroying a device agent: the order of its lines, a handler that is running, and a worker
// waiting for a late configuration answer.

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device_agent_link_fixture.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
namespace docs = camsim::documents;
using namespace std::chrono_literals;

namespace {

// The exact log messages of a destruction and its subscription stop; the tests compare whole
// messages, so a change in wording here must match the agent's log text.
const std::string kDestroying = "Destroying device agent...";
const std::string kDestroyed = "Device agent fully destroyed.";
const std::string kStopping = "Stopping subscription...";
const std::string kStopped = "IPC Subscription stopped.";
const std::string kDetached =
    "Worker thread still busy (stuck in network read), detached; it will exit on its own.";

/** The messages among `wanted`, in the order they were written. */
std::vector<std::string> linesAmong(
    const std::vector<std::string>& messages, const std::set<std::string>& wanted)
{
    // Keeps duplicates and the log's order, so a line written twice or out of place shows in the
    // comparison.
    std::vector<std::string> found;
    for (const auto& m: messages)
    {
        if (wanted.count(m))
            found.push_back(m);
    }
    return found;
}

using DeviceAgentShutdownTest = test::DeviceAgentLinkTest;

TEST_F(DeviceAgentShutdownTest, DestroyingASubscribedAgentStopsTheLinkBetweenItsLines)
{
    startAndWaitSubscribed();
    // Only lines written by the destruction remain to be checked.
    m_log.clear();
    releaseAgent();

    const auto messages = m_log.messages();
    const std::vector<std::string> expected = {
        "finalize() called by server, waiting for ref release...",
        kDestroying, kStopping, kStopped, kDestroyed};
    // Filtering to the expected lines lets other messages come in between while their relative
    // order is still enforced.
    EXPECT_EQ(expected, linesAmong(messages, {expected.begin(), expected.end()}));
    ASSERT_FALSE(messages.empty());
    // Nothing may be logged after the destruction reports itself complete.
    EXPECT_EQ(kDestroyed, messages.back());
    EXPECT_FALSE(m_log.contains(kDetached));
    // The stop unsubscribes exactly once, on channel path /1.
    EXPECT_EQ(1u, m_camera.requestsTo("/SetUnSubscribe/1").size());
}

TEST_F(DeviceAgentShutdownTest, DestructionWaitsForTheHandlerThatIsRunning)
{
    startAndWaitSubscribed();
    // The next metadata delivery blocks inside the handler until release() is called.
    m_handler->holdMetadata();
    m_camera.push(docs::alarmStatus({{"tripwireAlarm", 1, true}}));
    ASSERT_TRUE(m_handler->waitUntilHeld());

    withStreamClosedOnUnsubscribe(
        [this]()
        {
            // The agent moves into the lambda, so its last reset and destructor run on this thread
            // while the test thread watches the log.
            std::thread destroyer([agent = std::move(m_agent)]() mutable { agent.reset(); });
            // The destructor has begun; from here it must block on the handler that is still held.
            ASSERT_TRUE(test::waitUntil([this]() { return m_log.contains(kDestroying); }));

            // Give a faulty destructor time to run ahead; a correct one stays blocked.
            std::this_thread::sleep_for(100ms);
            EXPECT_FALSE(m_log.contains(kStopping));
            EXPECT_FALSE(m_log.contains(kDestroyed));

            // Once the handler returns, the destructor may go on, stop the link and finish; join()
            // waits for that.
            m_handler->release();
            destroyer.join();
        });

    EXPECT_TRUE(m_log.contains(kDestroyed));
    // Only the held packet was delivered; nothing arrived after the destruction began.
    EXPECT_EQ(1u, m_handler->packets().size());
}

TEST_F(DeviceAgentShutdownTest, DestructionWhileAConfigurationAnswerIsLateLeavesNoWorker)
{
    // The tripwire configuration answer is delayed so its request is still in flight when the
    // agent is destroyed.
    m_camera.setAnswer("/GetSmartTripwireConfig",
        {200, docs::tripwireConfig(docs::sampleLines()), "application/xml", 600000});

    request({Vigrel::strPerson});
    ASSERT_TRUE(m_camera.waitForRequests("/GetSmartTripwireConfig", 1, 10000));
    // A weak pointer watches the subscriber's lifetime without keeping it alive.
    const std::weak_ptr<Vigrel::Subscriber> subscriber = Access::subscriber(*m_agent);

    m_agent->finalize();
    m_agent.reset();
    EXPECT_FALSE(m_log.contains(kDetached));
    EXPECT_TRUE(m_log.contains(kDestroyed));
    // An expired pointer shows the worker let go of the subscriber before reset() returned, rather
    // than being detached.
    EXPECT_TRUE(subscriber.expired()) << "the worker was joined and its subscriber dropped";

    // The request in flight ended with the stop; no other followed it.
    std::vector<std::string> paths;
    for (const auto& r: m_camera.requests())
        paths.push_back(r.path);
    // The cycle never reached the perimeter or VFD requests: the stop ended it during the tripwire
    // request.
    EXPECT_EQ((std::vector<std::string>{
            "/GetPortConfig/1", "/GetSmartTripwireConfig/1", "/SetUnSubscribe/1"}), paths);
    EXPECT_FALSE(m_log.contains("Received tripwire config"));
    EXPECT_TRUE(m_handler->packets().empty());
    EXPECT_TRUE(m_handler->diagnostics().empty());
}

} // namespace
