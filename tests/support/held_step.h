#pragma once

// A step of the code under test that a test holds the arriving thread at, to look meanwhile.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace test {

/** Holds the thread that reaches a step of the code under test until the test releases it. */
class HeldStep
{
public:
    /** Called at the step: announces it, then waits for release(). */
    void pass()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        // Bounded only so that a test that failed to release it does not hang the suite.
        m_changed.wait_for(lock, kLongestHold, [this]() { return m_released; });
    }

    bool waitUntilEntered(int timeoutMs = 10000) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(
            lock, std::chrono::milliseconds(timeoutMs), [this]() { return m_entered; });
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    /** Ready to hold the next thread. */
    void reset()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entered = false;
        m_released = false;
    }

private:
    static constexpr std::chrono::seconds kLongestHold{120};

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

} // namespace test
