// A device agent's handlers build what grows with the camera's records outside the agent's
// locks: the VMS's calls go on while a build is held, and what the build gives is stored as it
// was before (zone visibility as it holds when stored, nothing handed over once destroyed,
// packets stamped in the order in which they reach the VMS).
// And a camera link whose worker cannot start leaves the agent idle.

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "device_agent_link_fixture.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
using namespace std::chrono_literals;

namespace {

using Access = Vigrel::DeviceAgentTestAccess;

/**
 * Where the closures under test are held: in their build, or between their build and their
 * hand-over. A closure takes only a plain function.
 */
test::HeldStep g_held;

void hold()
{
    g_held.pass();
}

TripwireConfig enabledOneLineTripwire()
{
    TripwireConfig config{};
    config.enabled = true;
    config.lineCount = 1;
    config.lines[0].id = 1;
    config.lines[0].direction = 3;
    config.lines[0].endPoint = {10000, 5000};
    return config;
}

PEAResult oneTarget()
{
    PEAResult result{};
    result.mac = "00:1a:2b:3c:4d:5e";
    result.targets.push_back({"person", 7, {1000, 1000}, {2000, 3000}});
    return result;
}

/** With diagnostics on, its packet's hand-over logs the document before it touches the agent. */
PEAResult oneTargetOfAnUnknownKind()
{
    PEAResult result = oneTarget();
    result.targets[0].targetType = "balloon";
    result.xml = "<config><targetType>balloon</targetType></config>";
    return result;
}

AlarmStatus oneAlarm()
{
    AlarmStatus status{};
    status.alarms.push_back({0, 1, true});
    return status;
}

VfdMatchEvent oneFaceMatch()
{
    VfdMatchEvent event{};
    event.mac = "00:1a:2b:3c:4d:5e";
    event.personId = 7;
    event.personListType = "whiteList";
    return event;
}

/** A record delivered through the agent's closure, held between its build and hand-over or not. */
template<typename Record, Record (*record)()>
std::function<void()> deliveryOf(Vigrel::DeviceAgent& agent, bool heldBeforeHandOver)
{
    auto closure = heldBeforeHandOver
        ? Access::heldPacketClosure<Record, &Access::noStep, &hold>(agent)
        : Access::heldPacketClosure<Record, &Access::noStep>(agent);
    return [closure]() { closure(record()); };
}

int64_t nowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
}

/** Runs `call` on a thread of its own, as the VMS would; true when it returned in time. */
bool returnsWhileTheBuildIsHeld(const std::function<void()>& call)
{
    auto done = std::async(std::launch::async, call);
    const bool returned = done.wait_for(20s) == std::future_status::ready;
    if (!returned)
        g_held.release(); //< The call waits for the build: let both end.
    done.wait();
    return returned;
}

class DeviceAgentBuildTest: public test::DeviceAgentLinkTest
{
protected:
    void SetUp() override
    {
        test::DeviceAgentLinkTest::SetUp();
        g_held.reset();
    }

    void TearDown() override
    {
        g_held.release();
        if (m_worker.joinable())
            m_worker.join();
        test::DeviceAgentLinkTest::TearDown();
    }

    /** Delivers as the subscriber's worker does, on a thread of its own. */
    void deliverOnWorker(std::function<void()> delivery)
    {
        m_worker = std::thread(std::move(delivery));
    }

    /** With the link running and a build held: each VMS call returns, the destructor last. */
    void expectVmsCallsGoOnWhileTheBuildIsHeld()
    {
        ASSERT_TRUE(g_held.waitUntilEntered());
        EXPECT_TRUE(returnsWhileTheBuildIsHeld(
            [this]() { EXPECT_EQ(9u, test::pluginSideValues(*m_agent).size()); }))
            << "getIntegrationSideSettings";
        EXPECT_TRUE(returnsWhileTheBuildIsHeld(
            [this]() { EXPECT_TRUE(test::applySettings(*m_agent, {{"ShowZone", "Hide"}})); }))
            << "settingsReceived";
        EXPECT_TRUE(returnsWhileTheBuildIsHeld([this]() { releaseAgent(); })) << "destructor";
        EXPECT_TRUE(m_log.contains("Device agent fully destroyed."));

        g_held.release();
        m_worker.join();
    }

    std::thread m_worker;
};

TEST_F(DeviceAgentBuildTest, VmsCallsGoOnWhileZoneValuesAreBuilt)
{
    startAndWaitSubscribed();
    const int stored = m_log.count("Received tripwire config");
    deliverOnWorker(
        [closure = Access::heldTripwireClosure<&hold>(*m_agent)]()
        {
            closure(enabledOneLineTripwire());
        });
    expectVmsCallsGoOnWhileTheBuildIsHeld();
    EXPECT_EQ(stored, m_log.count("Received tripwire config")) << "stored after destruction";
}

TEST_F(DeviceAgentBuildTest, VmsCallsGoOnWhileAPacketIsBuilt)
{
    startAndWaitSubscribed();
    const size_t pushed = m_handler->packets().size();
    deliverOnWorker(
        [closure = Access::heldPacketClosure<PEAResult, &hold>(*m_agent)]() { closure(oneTarget()); });
    expectVmsCallsGoOnWhileTheBuildIsHeld();
    EXPECT_EQ(pushed, m_handler->packets().size()) << "pushed after destruction";
}

TEST_F(DeviceAgentBuildTest, PacketsReachTheVmsInTheOrderOfTheirStamps)
{
    // A worker that a stop left to finish holds its built packet, on its way to the guard's
    // mutex, while the newer worker hands its own over.
    const struct
    {
        const char* name;
        std::function<void()> (*delivery)(Vigrel::DeviceAgent&, bool heldBeforeHandOver);
    } cases[] = {
        {"target list", &deliveryOf<PEAResult, &oneTarget>},
        {"alarm status", &deliveryOf<AlarmStatus, &oneAlarm>},
        {"face match", &deliveryOf<VfdMatchEvent, &oneFaceMatch>},
    };
    for (const auto& c: cases)
    {
        g_held.reset();
        const size_t before = m_handler->packets().size();
        deliverOnWorker(c.delivery(*m_agent, true));
        ASSERT_TRUE(g_held.waitUntilEntered()) << "case: " << c.name;
        // The held packet is built by now and waits for its hand-over: a stamp taken before the
        // guard's mutex, in the build or after it, would be earlier than any taken from here on.
        const int64_t built = nowUs();
        ASSERT_TRUE(test::waitUntil([built]() { return nowUs() > built; })) << "case: " << c.name;
        c.delivery(*m_agent, false)();
        EXPECT_EQ(before + 1, m_handler->packets().size())
            << "case: " << c.name << ": handed over beside the held one";
        g_held.release();
        m_worker.join();

        const auto packets = m_handler->packets();
        ASSERT_EQ(before + 2, packets.size()) << "case: " << c.name;
        EXPECT_LE(packets[before].timestampUs, packets[before + 1].timestampUs)
            << "case: " << c.name << ": the held packet went after one stamped later";
    }
}

TEST_F(DeviceAgentBuildTest, AWorkerLeftToFinishHandsNothingOverToTheDestroyedAgent)
{
    test::ScopedEnableOutput output(true);
    startAndWaitSubscribed();
    deliverOnWorker(
        [closure = Access::heldPacketClosure<PEAResult, &hold>(*m_agent)]()
        {
            closure(oneTargetOfAnUnknownKind()); //< Held in its build while the agent is destroyed.
            closure(oneTargetOfAnUnknownKind()); //< Delivered after the destruction.
        });
    ASSERT_TRUE(g_held.waitUntilEntered());
    EXPECT_TRUE(returnsWhileTheBuildIsHeld([this]() { releaseAgent(); })) << "destructor";
    g_held.release();
    m_worker.join();

    const auto messages = m_log.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ("Device agent fully destroyed.", messages.back()) << m_log.text();
}

TEST_F(DeviceAgentBuildTest, AShowZoneChangeDuringTheBuildHoldsForTheValuesStored)
{
    const struct
    {
        const char* before;
        const char* during;
        bool shown;
    } cases[] = {
        {"Show", "Hide", false},
        {"Hide", "Show", true},
    };
    for (const auto& c: cases)
    {
        g_held.reset();
        ASSERT_TRUE(test::applySettings(*m_agent, {{"ShowZone", c.before}}));
        deliverOnWorker(
            [closure = Access::heldTripwireClosure<&hold>(*m_agent)]()
            {
                closure(enabledOneLineTripwire());
            });
        ASSERT_TRUE(g_held.waitUntilEntered()) << "case: " << c.before;
        ASSERT_TRUE(test::applySettings(*m_agent, {{"ShowZone", c.during}}));
        g_held.release();
        m_worker.join();

        const auto values = Access::zoneValues(*m_agent);
        const std::string expected = std::string(R"("showOnCamera": )")
            + (c.shown ? "true" : "false") + "}";
        for (const auto& line: values.lines)
        {
            EXPECT_NE(std::string::npos, line.find(expected))
                << "case: " << c.before << " to " << c.during << ": " << line;
        }
        EXPECT_NE(std::string::npos, values.lines[0].find(R"("direction": "right")"))
            << "case: " << c.before << ": the configuration's values were stored";
    }
}

TEST_F(DeviceAgentBuildTest, AWorkerThatCannotStartLeavesTheAgentIdleUntilTheNextRequest)
{
    {
        test::ScopedWorkerStartFailure noThread;
        request({Vigrel::strPerson}); //< Fails the test if an exception left the agent.
    }
    EXPECT_EQ(1, m_log.count("Worker thread cannot be started: Resource temporarily unavailable"));
    EXPECT_FALSE(Access::subscriber(*m_agent));
    EXPECT_TRUE(test::pluginSideValues(*m_agent).empty()) << "not subscribed";
    EXPECT_TRUE(m_camera.requests().empty());

    request({Vigrel::strPerson});
    ASSERT_TRUE(m_camera.waitForLongConnections(1, 10000));
    EXPECT_TRUE(Access::subscriber(*m_agent));
    EXPECT_EQ(9u, waitForPluginSideValues().size());

    m_log.clear();
    stopLink();
    EXPECT_EQ(1, m_log.count("Stopping subscription..."));
    EXPECT_EQ(1, m_log.count("IPC Subscription stopped."));
    EXPECT_EQ(1u, m_camera.requestsTo("/SetUnSubscribe").size());
}

} // namespace
