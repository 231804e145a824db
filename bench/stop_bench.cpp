// How long stop() holds its caller, against the simulated camera on loopback, with the
// production waits: with a stream that the camera keeps open and silent after the
// unsubscription, with a camera that ends the stream on the unsubscription, while a
// configuration answer is late, and in the back-off. One stop per repetition; the medians are
// the figures:
//   stop_ms                 stop() from its call to its return (also the manual time);
//   unsubscribe_ms          its unsubscription request, from the call to "Unsubscribed send.";
//   after_unsubscribe_ms    the difference: ending and joining the worker;
//   camera_sees_closed_ms   from the return of stop() until the camera saw the stream end.
// A worker that cannot start, a stop that left its worker behind, or a stream that stayed open,
// fails the case.
//
// many_subscribed/N: N subscribers, each on its silent stream, stopped one after another as a
// server shutting down does; per_camera_stop_ms is the median of the N stops, total_stop_s
// their sum. The cameras are simulators of eight subscribers each.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nx/kit/debug.h>

#include "Network/subscriber.h"
#include "camera_sim.h"
#include "camera_sim_documents.h"

namespace {

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 20000;
const std::string kUnsubscribed = "Unsubscribed send.";
const std::string kDetached = "Worker thread still busy";

/** The plugin's log lines, each with the time it was written, and waits for them. */
class TimedLog: public std::streambuf
{
public:
    TimedLog() { nx::kit::debug::setStream(&m_stream); }
    ~TimedLog() override { nx::kit::debug::setStream(nullptr); }

    /** Waits until a line containing `text` was written; false if none within kWaitMs. */
    bool waitFor(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
            [&]() { return findLocked(text, nullptr); });
    }

    /** Whether a line containing `text` was written, and when the first one was. */
    bool find(const std::string& text, Clock::time_point* when = nullptr)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return findLocked(text, when);
    }

protected:
    std::streamsize xsputn(const char* text, std::streamsize size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::streamsize i = 0; i < size; ++i)
            take(text[i]);
        return size;
    }

    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            take(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }

private:
    bool findLocked(const std::string& text, Clock::time_point* when) const
    {
        for (const auto& line: m_lines)
        {
            if (line.second.find(text) != std::string::npos)
            {
                if (when)
                    *when = line.first;
                return true;
            }
        }
        return false;
    }

    void take(char c)
    {
        if (c != '\n')
        {
            m_partial += c;
            return;
        }
        m_lines.emplace_back(Clock::now(), std::move(m_partial));
        m_partial.clear();
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<Clock::time_point, std::string>> m_lines;
    std::string m_partial;
    std::ostream m_stream{this};
};

enum class Where
{
    SilentStream, //< The camera ignores the unsubscription; the stream stays open and silent.
    StreamClosedOnUnsubscription,
    LateConfigurationAnswer,
    BackOff,
};

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

/**
 * Starts a camera that subscribes, sends one document on every stream and then keeps it open
 * and silent; false when it could not start.
 */
bool startSilentStreamCamera(camsim::CameraSimulator& camera)
{
    if (!camera.start())
        return false;
    camera.setAnswer("/GetSmartVfdConfig", {200, camsim::documents::vfdConfig()});
    camsim::LongPollScript script;
    script.pieces = {{camsim::documents::alarmStatus({})}};
    camera.setLongPollScript(script);
    return true;
}

void BM_Stop(benchmark::State& state, Where where)
{
    for (auto _: state)
    {
        TimedLog log;
        camsim::CameraSimulator camera;
        if (!startSilentStreamCamera(camera))
        {
            state.SkipWithError("the simulator did not start");
            return;
        }
        if (where == Where::LateConfigurationAnswer)
            camera.setAnswer("/GetSmartTripwireConfig", {200, "<config/>", "application/xml", 600000});
        if (where == Where::BackOff)
            camera.setRefuseConnections(true);

        auto subscriber = std::make_shared<Vigrel::Subscriber>();
        subscriber->init("bench", "http://127.0.0.1:" + std::to_string(camera.httpPort()), 0, "", "");
        std::promise<void> alarm;
        std::future<void> alarmReceived = alarm.get_future();
        subscriber->m_onAlarmStatus = [&alarm](const AlarmStatus&) { alarm.set_value(); };
        if (!subscriber->run())
        {
            state.SkipWithError("the worker thread could not be started");
            return;
        }
        // On the stream: once its document was taken, so that the stream is silent now.
        const bool ready = where == Where::LateConfigurationAnswer
            ? camera.waitForRequests("/GetSmartTripwireConfig", 1, kWaitMs)
            : where == Where::BackOff
            ? log.waitFor("Error: Failed to get port config")
            : alarmReceived.wait_for(std::chrono::milliseconds(kWaitMs))
                == std::future_status::ready;
        if (!ready)
        {
            state.SkipWithError("the worker did not get where the stop is to find it");
            subscriber->stop();
            return;
        }

        // A camera that answers the unsubscription by ending the stream.
        std::thread closer;
        if (where == Where::StreamClosedOnUnsubscription)
        {
            closer = std::thread([&camera]()
                {
                    camera.waitForRequests("/SetUnSubscribe", 1, kWaitMs);
                    camera.closeLongConnections();
                });
        }
        const Clock::time_point start = Clock::now();
        subscriber->stop();
        const Clock::time_point stopped = Clock::now();
        if (closer.joinable())
            closer.join();
        const bool joined = subscriber.use_count() == 1 && !log.find(kDetached);
        subscriber.reset();
        const bool closed = camera.waitForLongConnections(0, kWaitMs);
        const Clock::time_point seenClosed = Clock::now();

        // Written on this thread, before stop() returned.
        Clock::time_point unsubscribed = start;
        const bool unsubscribeLogged = log.find(kUnsubscribed, &unsubscribed);
        if (!joined || !closed)
        {
            state.SkipWithError(!joined ? "the worker was left behind" : "the stream stayed open");
            return;
        }
        state.SetIterationTime(msBetween(start, stopped) / 1000);
        state.counters["stop_ms"] = msBetween(start, stopped);
        // The back-off case has no camera to answer: the request fails at once, unlogged.
        state.counters["unsubscribe_ms"] = unsubscribeLogged ? msBetween(start, unsubscribed) : 0;
        state.counters["after_unsubscribe_ms"] =
            msBetween(unsubscribeLogged ? unsubscribed : start, stopped);
        state.counters["camera_sees_closed_ms"] = msBetween(stopped, seenClosed);
    }
}

constexpr int kRepetitions = 15;

#define QARC_STOP_CASE(name, where) \
    BENCHMARK_CAPTURE(BM_Stop, name, where) \
        ->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true) \
        ->UseManualTime()->Unit(benchmark::kMillisecond)

QARC_STOP_CASE(silent_stream, Where::SilentStream);
QARC_STOP_CASE(stream_closed_on_unsubscription, Where::StreamClosedOnUnsubscription);
QARC_STOP_CASE(late_configuration_answer, Where::LateConfigurationAnswer);
QARC_STOP_CASE(back_off, Where::BackOff);

/** Many long connections need more descriptors than the usual soft limit. */
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
    {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

/** Counts the documents that the subscribers took, and waits for them. */
class Arrivals
{
public:
    void add()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
    }

    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs * 3),
            [&]() { return m_count >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
};

constexpr int kSubscribersPerCamera = 8; //< Well below the simulator's long-poll threads.

void BM_StopManySubscribed(benchmark::State& state)
{
    raiseDescriptorLimit();
    const int count = static_cast<int>(state.range(0));
    for (auto _: state)
    {
        TimedLog log;
        std::vector<std::unique_ptr<camsim::CameraSimulator>> cameras;
        std::vector<std::shared_ptr<Vigrel::Subscriber>> subscribers;
        Arrivals arrivals;
        for (int i = 0; i < count; ++i)
        {
            if (i % kSubscribersPerCamera == 0)
            {
                cameras.push_back(std::make_unique<camsim::CameraSimulator>());
                if (!startSilentStreamCamera(*cameras.back()))
                {
                    state.SkipWithError("a simulator did not start");
                    return;
                }
            }
            auto subscriber = std::make_shared<Vigrel::Subscriber>();
            subscriber->init("bench", "http://127.0.0.1:"
                + std::to_string(cameras.back()->httpPort()), 0, "", "");
            subscriber->m_onAlarmStatus = [&arrivals](const AlarmStatus&) { arrivals.add(); };
            if (!subscriber->run())
            {
                state.SkipWithError("a worker thread could not be started");
                for (const auto& started: subscribers)
                    started->stop();
                return;
            }
            subscribers.push_back(std::move(subscriber));
        }
        const bool subscribed = arrivals.waitFor(count);

        std::vector<double> stopMs;
        for (const auto& subscriber: subscribers)
        {
            const Clock::time_point start = Clock::now();
            subscriber->stop();
            stopMs.push_back(msBetween(start, Clock::now()));
        }
        bool joined = !log.find(kDetached);
        for (const auto& subscriber: subscribers)
            joined = joined && subscriber.use_count() == 1;
        subscribers.clear();
        cameras.clear();
        if (!subscribed || !joined)
        {
            state.SkipWithError(!subscribed ? "not every subscriber took its document"
                : "a worker was left behind");
            return;
        }

        double total = 0;
        for (const double ms: stopMs)
            total += ms;
        std::nth_element(stopMs.begin(), stopMs.begin() + count / 2, stopMs.end());
        state.SetIterationTime(total / 1000);
        state.counters["per_camera_stop_ms"] = stopMs[count / 2];
        state.counters["total_stop_s"] = total / 1000;
    }
}

BENCHMARK(BM_StopManySubscribed)->Name("many_subscribed")->Arg(64)->Arg(512)
    ->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
