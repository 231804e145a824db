// Pushes from several threads reach the host's handler one at a time.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nx/sdk/analytics/consuming_device_agent.h>
#include <nx/sdk/analytics/metadata.h>

namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

// Records whether two handler calls were ever inside at once; both SDK callbacks go through one
// shared flag.
class OverlapDetectingHandler: public RefCountable<IDeviceAgent::IHandler>
{
public:
    void handleMetadata(IMetadataPacket* /*packet*/) override { enterAndLeave(); }
    void handleIntegrationDiagnosticEvent(IIntegrationDiagnosticEvent* /*event*/) override
    {
        enterAndLeave();
    }

    std::atomic<int> calls{0};
    std::atomic<bool> overlapped{false};

private:
    void enterAndLeave()
    {
        // exchange() sets the flag and returns the old value, so a second caller arriving before
        // the first clears it finds true.
        if (m_inside.exchange(true))
            overlapped = true;
        // Yielding while inside widens the window in which an unserialised push from another
        // thread would overlap.
        std::this_thread::yield();
        ++calls;
        m_inside = false;
    }

    std::atomic<bool> m_inside{false};
};

// A device agent whose only job is to push one metadata packet and one diagnostic event from any
// thread.
class PushingAgent: public ConsumingDeviceAgent
{
public:
    explicit PushingAgent(const IDeviceInfo* deviceInfo):
        ConsumingDeviceAgent(deviceInfo, /*enableOutput*/ false)
    {
    }

    void pushBoth()
    {
        pushMetadataPacket(makePtr<EventMetadataPacket>().releasePtr());
        pushIntegrationDiagnosticEvent(IIntegrationDiagnosticEvent::Level::info, "c", "d");
    }

protected:
    std::string manifestString() const override { return "{}"; }
};

} // namespace

// Four threads each push 200 pairs, so the handler must see 4 * 200 * 2 = 1600 calls and never two
// at once.
TEST(SdkPushSerialisation, HandlerCallsNeverOverlap)
{
    constexpr int kThreads = 4;
    constexpr int kPushesPerThread = 200;
    const auto deviceInfo = makePtr<DeviceInfo>();
    const auto agent = makePtr<PushingAgent>(deviceInfo.get());
    const auto handler = makePtr<OverlapDetectingHandler>();
    // The handler is passed as a raw pointer; the local `handler` keeps it alive until the test
    // ends.
    agent->setHandler(handler.get());

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&agent]()
            {
                for (int i = 0; i < kPushesPerThread; ++i)
                    agent->pushBoth();
            });
    }
    for (auto& thread: threads)
        thread.join();

    EXPECT_FALSE(handler->overlapped);
    // An equal count shows that every push reached the handler and none was lost under contention.
    EXPECT_EQ(handler->calls, kThreads * kPushesPerThread * 2);
}
