// What the subscriber's libcurl handles do to the process they run in: they install no signal
// handler, a socket that cannot be opened for lack of descriptors is reported as that, and the
// proxy variables of the environment are not followed.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Network/subscriber.h"
#include "camera_sim.h"
#include "camera_sim_documents.h"
#include "loopback_listener.h"
#include "scoped_environment.h"
#include "subscriber_fixture.h"
#include "test_support.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
namespace docs = camsim::documents;

#if defined(__SANITIZE_ADDRESS__)
#define QARC_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QARC_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define QARC_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QARC_THREAD_SANITIZER 1
#endif
#endif

// The sanitizers intercept sigaction() themselves: the counting stand-in is left out there.
#if defined(QARC_ADDRESS_SANITIZER) || defined(QARC_THREAD_SANITIZER)
#define QARC_COUNT_SIGACTION 0
#else
#define QARC_COUNT_SIGACTION 1
#endif

namespace {

/** Changes of the SIGPIPE disposition made through sigaction() anywhere in this process. */
std::atomic<int> g_sigpipeChanges{0};

} // namespace

#if QARC_COUNT_SIGACTION
// Takes the place of libc's sigaction() for libcurl too (it is linked dynamically), counts and
// passes every call on.
extern "C" int sigaction(int signal, const struct sigaction* __restrict action,
    struct sigaction* __restrict old) noexcept
{
    using Real = int (*)(int, const struct sigaction*, struct sigaction*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sigaction"));
    if (signal == SIGPIPE && action)
        ++g_sigpipeChanges;
    if (!real)
    {
        errno = ENOSYS;
        return -1;
    }
    return real(signal, action, old);
}
#endif

namespace {

/** The descriptors open in this process now, in ascending order. */
std::vector<int> openDescriptors()
{
    std::vector<int> result;
    DIR* const dir = opendir("/proc/self/fd");
    if (!dir)
        return result;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own)
            result.push_back(fd);
    }
    closedir(dir);
    std::sort(result.begin(), result.end());
    return result;
}

/**
 * Leaves the process without a free descriptor while it lives: the soft limit is lowered to a
 * little above the descriptors in use and the rest is filled. Both are undone at destruction.
 */
class DescriptorExhaustion
{
public:
    DescriptorExhaustion()
    {
        if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0)
            return;
        const std::vector<int> open = openDescriptors();
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>((open.empty() ? 2 : open.back()) + 1 + kSpare);
        if (lowered.rlim_cur > m_saved.rlim_cur || setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return;
        m_lowered = true;
        for (;;)
        {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
            {
                m_exhausted = errno == EMFILE;
                break;
            }
            m_fills.push_back(fd);
        }
    }

    ~DescriptorExhaustion()
    {
        for (const int fd: m_fills)
            ::close(fd);
        if (m_lowered)
            setrlimit(RLIMIT_NOFILE, &m_saved);
    }

    DescriptorExhaustion(const DescriptorExhaustion&) = delete;
    DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

    /** True when the next descriptor that this process asks for is refused with EMFILE. */
    bool exhausted() const { return m_exhausted; }

private:
    static constexpr int kSpare = 16;
    rlimit m_saved{};
    bool m_lowered = false;
    bool m_exhausted = false;
    std::vector<int> m_fills;
};

class SubscriberSocketTest: public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::startSubscribableCamera(m_camera));
    }

    test::ScopedSubscriberTiming m_timing{test::fastSubscriberTiming()};
    test::LogCapture m_log;
    camsim::CameraSimulator m_camera;
    test::EventLog m_events;
};

TEST_F(SubscriberSocketTest, HandlesLeaveTheSignalDispositionsAlone)
{
#if !QARC_COUNT_SIGACTION
    GTEST_SKIP() << "the sanitizers intercept sigaction()";
#endif
    camsim::LongPollScript script;
    script.pieces = {{docs::alarmStatus({})}};
    m_camera.setLongPollScript(script);

    // Every kind of handle: the configuration requests, the long connection, the
    // unsubscription.
    const int before = g_sigpipeChanges;
    auto subscriber = test::subscriberFor(m_camera);
    subscriber->m_onAlarmStatus = [this](const AlarmStatus&) { m_events.add("alarm"); };
    ASSERT_TRUE(subscriber->run());
    ASSERT_TRUE(m_events.waitFor("alarm"));
    test::stopAndCloseStream(m_camera, *subscriber);
    subscriber.reset();
    ASSERT_TRUE(m_log.contains("Unsubscribed send."));

    EXPECT_EQ(0, g_sigpipeChanges - before);
}

TEST_F(SubscriberSocketTest, LackOfDescriptorsIsTheFailureReason)
{
#if defined(QARC_ADDRESS_SANITIZER)
    // Its undefined-behaviour checks probe memory through a pipe: without a descriptor they
    // report every dynamic type as wrong.
    GTEST_SKIP() << "the address and undefined-behaviour sanitizers need descriptors themselves";
#endif
    const std::string url = "http://127.0.0.1:" + std::to_string(m_camera.httpPort());
    const struct
    {
        const char* name;
        bool onTheLongConnection; //< Else no descriptor is left from the start.
        std::string expected;
    } cases[] = {
        {"configuration request", false, "POST /GetPortConfig failed: cannot open a socket: "
            "Too many open files, URL: " + url + "/GetPortConfig/1"},
        {"long connection", true, "Subscription connection closed: cannot open a socket: "
            "Too many open files. No data received yet."},
    };
    const std::vector<int> idle = openDescriptors();
    for (const auto& c: cases)
    {
        m_log.clear();
        std::mutex mutex;
        std::unique_ptr<DescriptorExhaustion> exhaustion;
        bool exhausted = false;
        const auto exhaust = [&]()
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (exhaustion)
                    return;
                // The camera's end of the last request may still be open: it would leave a
                // descriptor free.
                test::waitUntil([&]() { return openDescriptors().size() <= idle.size(); });
                exhaustion = std::make_unique<DescriptorExhaustion>();
                exhausted = exhaustion->exhausted();
            };

        auto subscriber = test::subscriberFor(m_camera);
        if (c.onTheLongConnection)
            subscriber->m_onSmartVfdConfig = [&](const SmartVfdConfig&) { exhaust(); };
        else
            exhaust();
        ASSERT_TRUE(subscriber->run()) << "case: " << c.name;
        const bool logged = test::waitUntil([&]() { return m_log.contains(c.expected); });
        {
            std::lock_guard<std::mutex> lock(mutex);
            exhaustion.reset();
        }
        subscriber->stop();
        subscriber.reset();

        ASSERT_TRUE(exhausted) << "case: " << c.name;
        EXPECT_TRUE(logged) << "case: " << c.name << "\n" << m_log.text();
    }
}

/**
 * Every variable through which libcurl would take a proxy points to `proxyUrl`, and none exempts
 * a host, for the lifetime of the object. Made before and undone after every thread of the test.
 */
class ScopedProxyEnvironment
{
public:
    explicit ScopedProxyEnvironment(const std::string& proxyUrl):
        m_http("http_proxy", proxyUrl.c_str()),
        m_httpUpper("HTTP_PROXY", proxyUrl.c_str()),
        m_all("ALL_PROXY", proxyUrl.c_str()),
        m_allLower("all_proxy", proxyUrl.c_str()),
        m_noProxy("no_proxy", nullptr),
        m_noProxyUpper("NO_PROXY", nullptr)
    {
    }

private:
    test::ScopedEnvironmentVariable m_http;
    test::ScopedEnvironmentVariable m_httpUpper;
    test::ScopedEnvironmentVariable m_all;
    test::ScopedEnvironmentVariable m_allLower;
    test::ScopedEnvironmentVariable m_noProxy;
    test::ScopedEnvironmentVariable m_noProxyUpper;
};

TEST(SubscriberProxyTest, EveryRequestGoesToTheCameraWhateverTheEnvironmentNames)
{
    // In this order, so that the environment changes only while no other thread runs: it is
    // set before the camera starts and restored after the camera and the worker were joined.
    // Never accepts: a connection made to it waits in its queue, where the test sees it.
    const test::LoopbackListener proxy;
    ASSERT_NE(0, proxy.port());
    ScopedProxyEnvironment environment("http://127.0.0.1:" + std::to_string(proxy.port()));
    // A request that went to the proxy is never answered: short time-outs end it, so that a
    // failing test ends soon.
    Vigrel::SubscriberTiming timing = test::fastSubscriberTiming();
    timing.shortConnectTimeoutSec = 2;
    timing.shortTotalTimeoutSec = 2;
    test::ScopedSubscriberTiming scopedTiming(timing);
    test::LogCapture log;
    test::EventLog events;
    camsim::CameraSimulator camera;
    ASSERT_TRUE(test::startSubscribableCamera(camera));
    camsim::LongPollScript script;
    script.pieces = {{docs::alarmStatus({})}};
    camera.setLongPollScript(script);

    auto subscriber = test::subscriberFor(camera);
    subscriber->m_onAlarmStatus = [&events](const AlarmStatus&) { events.add("alarm"); };
    ASSERT_TRUE(subscriber->run());
    // Either the alarm came through the long connection, or a request went to the proxy.
    test::waitUntil([&]() { return events.count("alarm") > 0 || proxy.connectionWaiting(); });
    EXPECT_FALSE(proxy.connectionWaiting()) << "a configuration request or the subscription";
    ASSERT_EQ(1, events.count("alarm")) << log.text();
    test::stopAndCloseStream(camera, *subscriber);
    subscriber.reset();
    camera.stop();

    EXPECT_FALSE(proxy.connectionWaiting()) << "the unsubscription";
    EXPECT_TRUE(log.contains("Unsubscribed send.")) << log.text();
    // A request that a loaded machine let time out is made again: each is looked for, not
    // their list.
    for (const char* path: {"/GetPortConfig/1", "/GetSmartTripwireConfig/1",
             "/GetSmartPerimeterConfig/1", "/GetSmartVfdConfig/1", "/SetSubscribe",
             "/SetUnSubscribe/1"})
    {
        EXPECT_FALSE(camera.requestsTo(path).empty()) << "request: " << path;
    }
}

} // namespace
