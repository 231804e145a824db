// Log lines written from worker threads while a test redirects the debug output.

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nx/kit/debug.h>

#include "log.h"

namespace {

// A redirection that ends while other threads are assembling lines must not leave them
// writing into the destroyed stream: each line goes to the stream current when written.
// (AddressSanitizer reports the write into a destroyed stream.)
TEST(DebugOutput, RedirectionMayEndWhileOtherThreadsLog)
{
    std::ostringstream longLived; //< Takes the lines between the short redirections.
    nx::kit::debug::setStream(&longLived);
    std::atomic<bool> running{true};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
    {
        writers.emplace_back(
            [&running]
            {
                while (running)
                    VIGREL_LOG("worker", "line");
            });
    }
    for (int round = 0; round < 500; ++round)
    {
        std::ostringstream shortLived;
        nx::kit::debug::setStream(&shortLived);
        std::this_thread::yield();
        nx::kit::debug::setStream(&longLived);
        std::istringstream lines(shortLived.str());
        for (std::string line; std::getline(lines, line);)
        {
            // Whole lines only, never pieces.
            EXPECT_EQ(line.rfind("[debug_output_test] [worker] [", 0), 0u) << line;
            EXPECT_EQ(line.substr(line.size() - 6), "] line") << line;
        }
    }
    running = false;
    for (auto& writer: writers)
        writer.join();
    nx::kit::debug::setStream(nullptr);
}

} // namespace
