#pragma once

// Helpers for tests that run a Subscriber against the camera simulator on loopback.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Network/subscriber.h"
#include "Network/subscriber_timing.h"
#include "camera_sim.h"
#include "camera_sim_documents.h"
#include "held_step.h"

namespace test {

/** The short requests' time-outs of the tests' timing, in seconds. */
constexpr long kPatientShortTimeoutSec = 60;

/** The waits of the camera link, shortened so that whole schedules run in seconds. */
inline nx::vms_server_plugins::analytics::Vigrel::SubscriberTiming fastSubscriberTiming()
{
    using namespace std::chrono_literals;
    nx::vms_server_plugins::analytics::Vigrel::SubscriberTiming timing;
    timing.backoffBase = 2ms; //< 2, 4, 8, 16, 32, then 60: the real schedule in ms for s.
    timing.backoffCap = 60ms;
    // stop() ends every transfer of the worker at once, so its wait ends as soon as the worker
    // left; it is as long as in production, so that no load on the machine makes a test see a
    // worker left behind. A test of that last resort shortens it itself.
    timing.stopWait = 5000ms;
    timing.lostNoticeSecond = 2ms;
    // Far beyond what a loaded machine takes to answer on loopback: a camera that answers is
    // never taken for one that does not, so the requests that a test expects are all it gets.
    // A test of a camera that does not answer shortens them itself.
    timing.shortConnectTimeoutSec = kPatientShortTimeoutSec;
    timing.shortTotalTimeoutSec = kPatientShortTimeoutSec;
    timing.longConnectTimeoutSec = 2;
    return timing;
}

/** Subscribers constructed while this lives take `timing`; the defaults come back after. */
class ScopedSubscriberTiming
{
public:
    explicit ScopedSubscriberTiming(
        const nx::vms_server_plugins::analytics::Vigrel::SubscriberTiming& timing)
    {
        nx::vms_server_plugins::analytics::Vigrel::Subscriber::setTimingForTests(timing);
    }

    ~ScopedSubscriberTiming()
    {
        nx::vms_server_plugins::analytics::Vigrel::Subscriber::setTimingForTests({});
    }

    ScopedSubscriberTiming(const ScopedSubscriberTiming&) = delete;
    ScopedSubscriberTiming& operator=(const ScopedSubscriberTiming&) = delete;
};

/** Subscribers cannot start their worker while this lives, as when no thread is left. */
class ScopedWorkerStartFailure
{
public:
    ScopedWorkerStartFailure()
    {
        nx::vms_server_plugins::analytics::Vigrel::Subscriber::setWorkerStartFailsForTests(true);
    }

    ~ScopedWorkerStartFailure()
    {
        nx::vms_server_plugins::analytics::Vigrel::Subscriber::setWorkerStartFailsForTests(false);
    }

    ScopedWorkerStartFailure(const ScopedWorkerStartFailure&) = delete;
    ScopedWorkerStartFailure& operator=(const ScopedWorkerStartFailure&) = delete;
};

/** Texts recorded by callbacks on the worker thread, and waits for them. */
class EventLog
{
public:
    /** Notifies under the lock: a reader that sees the event may destroy the log at once. */
    void add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }

    std::vector<std::string> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    int count(const std::string& event) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto& e: m_events)
            n += e == event ? 1 : 0;
        return n;
    }

    /** Waits until `event` was recorded at least `times` times. */
    bool waitFor(const std::string& event, int times = 1, int timeoutMs = 10000) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
            [&]()
            {
                int n = 0;
                for (const auto& e: m_events)
                    n += e == event ? 1 : 0;
                return n >= times;
            });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

/** Polls `condition` every 5 ms until it holds or `timeoutMs` passed. */
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

/** A subscriber of the simulated camera's HTTP port, initialised, without callbacks. */
inline std::shared_ptr<nx::vms_server_plugins::analytics::Vigrel::Subscriber> subscriberFor(
    const camsim::CameraSimulator& camera, int channelNumber = 0, const std::string& login = "",
    const std::string& password = "")
{
    auto subscriber = std::make_shared<nx::vms_server_plugins::analytics::Vigrel::Subscriber>();
    subscriber->init("device", "http://127.0.0.1:" + std::to_string(camera.httpPort()),
        channelNumber, login, password);
    return subscriber;
}

/** Starts the simulated camera so that a cycle subscribes: face detection is configured. */
inline bool startSubscribableCamera(camsim::CameraSimulator& camera)
{
    if (!camera.start())
        return false;
    camera.setAnswer("/GetSmartVfdConfig", {200, camsim::documents::vfdConfig()});
    return true;
}

/**
 * Stops the subscriber while the camera answers the unsubscription as it does: it ends the long
 * connection once the unsubscription request arrived. Returns once the camera has seen the
 * connection end.
 */
inline void stopAndCloseStream(camsim::CameraSimulator& camera,
    nx::vms_server_plugins::analytics::Vigrel::Subscriber& subscriber)
{
    const size_t sent = camera.requestsTo("/SetUnSubscribe").size();
    std::thread closer(
        [&camera, sent]()
        {
            camera.waitForRequests("/SetUnSubscribe", sent + 1, 10000);
            camera.closeLongConnections();
        });
    subscriber.stop();
    closer.join();
    // The worker has left; the camera notices its end of the connection a little later.
    camera.waitForLongConnections(0, 10000);
}

} // namespace test
