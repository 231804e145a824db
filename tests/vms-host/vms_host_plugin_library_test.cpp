// vms-host's plugin library: a thread that the library started is found at the unload, also when
// a thread that was there before the load has ended since.

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "plugin_library.h"

namespace vmshost {
namespace {

constexpr std::chrono::seconds kTimeout{60};
constexpr std::chrono::milliseconds kPoll{10};

/** The plugin with a thread of its own that never ends (tests/vms_host.cmake). */
std::string strayThreadPlugin() { return QARC_STRAY_THREAD_PLUGIN; }

/** Waits until the system no longer lists the thread; false at the time-out. */
bool waitUntilGone(long threadId)
{
    const std::string task = "/proc/self/task/" + std::to_string(threadId);
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (access(task.c_str(), F_OK) == 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

TEST(VmsHostPluginLibrary, FindsTheLibrarysThreadAlsoWhenAThreadFromBeforeTheLoadHasEnded)
{
    // As many threads at the unload as at the load: one of the library's, one fewer of before.
    std::promise<void> end;
    std::promise<long> started;
    std::thread before(
        [&started, ended = end.get_future()]()
        {
            started.set_value(syscall(SYS_gettid));
            ended.wait();
        });
    const long beforeId = started.get_future().get();

    PluginLibrary library;
    std::string error;
    ASSERT_TRUE(library.load(strayThreadPlugin(), &error)) << error;
    end.set_value();
    before.join();
    ASSERT_TRUE(waitUntilGone(beforeId));

    EXPECT_FALSE(library.unload(std::chrono::milliseconds(0)))
        << "the library's thread still runs: the library must stay loaded";
}

} // namespace
} // namespace vmshost
