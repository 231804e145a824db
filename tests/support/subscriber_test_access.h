#pragma once

// Reaches into a Subscriber so that the stream path can be driven without a network.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "Network/subscriber.h"

namespace nx::vms_server_plugins::analytics::Vigrel {

struct SubscriberTestAccess
{
    /** Marks the subscriber running without starting a worker (stream tests only). */
    static void setRunning(Subscriber& subscriber, bool running)
    {
        subscriber.m_running = running;
    }

    /** Hands one piece of the long connection to the write callback, as libcurl would. */
    static size_t feed(Subscriber& subscriber, const std::string& piece)
    {
        return feed(subscriber, piece.data(), piece.size());
    }

    /** As feed(), from bytes that the caller owns (a fuzzer's exact-size copy). */
    static size_t feed(Subscriber& subscriber, const char* data, size_t size)
    {
        return Subscriber::writeLongCallback(const_cast<char*>(data), 1, size, &subscriber);
    }

    /** Dispatches one document as if the framing had cut it (from a copy, which it may change). */
    static void processMessage(Subscriber& subscriber, std::string message)
    {
        subscriber.processMessage(message.data(), message.size());
    }

    static size_t bufferCapacity(const Subscriber& subscriber)
    {
        return subscriber.m_messageBuffer.capacity();
    }

    /** Whether the subscriber keeps a parser (and its memory pools) for the next document. */
    static bool keepsParser(const Subscriber& subscriber)
    {
        return subscriber.m_parser != nullptr;
    }

    /** The most nodes that a parse may have made for the parser to be kept after it. */
    static constexpr size_t kMostNodesKept = Subscriber::kMostNodesKept;

    static const std::string& buffer(const Subscriber& subscriber)
    {
        return subscriber.m_messageBuffer;
    }

    static size_t frameSearchFrom(const Subscriber& subscriber)
    {
        return subscriber.m_frameSearchFrom;
    }

    static int& retryCount(Subscriber& subscriber) { return subscriber.m_retryCount; }

    static bool& longConnectionLost(Subscriber& subscriber)
    {
        return subscriber.m_longConnectionLost;
    }

    static int& lostNotifyIntervalSec(Subscriber& subscriber)
    {
        return subscriber.m_lostNotifyIntervalSec;
    }

    /** When the last "cannot access" notice was given; on the worker thread only. */
    static std::chrono::steady_clock::time_point lastLostNotifyTime(const Subscriber& subscriber)
    {
        return subscriber.m_lastLostNotifyTime;
    }

    static std::string serverAddress(Subscriber& subscriber)
    {
        std::lock_guard<std::mutex> lock(subscriber.m_addressMutex);
        return subscriber.m_serverAddress;
    }

    /** At least the delimiter's size, so that the start of a delimiter fits in the buffer. */
    static void setMessageBufferLimit(Subscriber& subscriber, size_t bytes)
    {
        subscriber.m_messageBufferLimit = bytes;
    }

    /** Called with every document that the framing cuts, before it is dispatched. */
    static void observeDocuments(
        Subscriber& subscriber, std::function<void(const std::string&)> observer)
    {
        subscriber.m_onDocumentForTests = std::move(observer);
    }

    /** Runs `hook` on the worker where the port answer is parsed; set it before run(). */
    static void onPortAnswerParse(Subscriber& subscriber, std::function<void()> hook)
    {
        subscriber.m_onPortAnswerParseForTests = std::move(hook);
    }

    /** The waits that the subscriber took at its construction. */
    static SubscriberTiming timing(const Subscriber& subscriber) { return subscriber.m_timing; }

    static int channel(const Subscriber& subscriber) { return subscriber.m_channel; }
    static int shortPort(const Subscriber& subscriber) { return subscriber.m_shortPort; }
    static const std::string& host(const Subscriber& subscriber) { return subscriber.m_host; }
};

} // namespace nx::vms_server_plugins::analytics::Vigrel
