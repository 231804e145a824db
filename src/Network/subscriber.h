#pragma once

// The client of one camera channel's HTTP API: configuration requests, the subscription's long
// connection with its document stream, recovery with back-off, and the callbacks that hand
// every parsed record to the owner on the worker thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Network/camera_records.h"
#include "Network/subscriber_timing.h"

namespace tinyxml2 { class XMLDocument; }

namespace nx::vms_server_plugins::analytics::Vigrel {

/** Reported only in the diagnostic line "State -> ". */
enum class ConnectionState: int
{
    Stopped = 0,
    Initializing = 1,
    GettingPortConfig = 2,
    GettingTripwireConfig = 3,
    GettingPerimeterConfig = 4,
    GettingVfdConfig = 5,
    Subscribing = 100,
    Subscribed = 101,
    Reconnecting = 102,
};

/**
 * Use: std::make_shared<Subscriber>(), init() once, assign the callbacks, run(), and later
 * stop() (or drop the last owner). The callbacks run on the worker thread only, each after
 * its parser succeeded; the record lives only for the call. The worker holds a shared owner
 * while it runs, so a worker that stop() had to leave behind keeps the subscriber alive and
 * destroys it on its own thread when it leaves.
 */
class Subscriber: public std::enable_shared_from_this<Subscriber>
{
public:
    Subscriber();
    ~Subscriber();

    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    /** `deviceId` is not used; `channelNumber` is the VMS's, counted from 0. */
    void init(const std::string& deviceId, const std::string& url, int channelNumber,
        const std::string& login, const std::string& password);

    /** Writes "State -> <state>  <detail>" when diagnostic output is on; nothing else. */
    void updateState(ConnectionState state, const std::string& detail);

    /**
     * Starts the worker; the subscriber must be owned by a std::shared_ptr. False when no thread
     * could be had: the subscriber is left as it was (not running, nothing to unsubscribe).
     */
    [[nodiscard]] bool run();

    /**
     * Unsubscribes, ends the worker's transfer in progress (a silent long connection too), then
     * waits for the worker (at most SubscriberTiming::stopWait, 5000 ms) and joins it, or detaches
     * it when it is still busy, inside a callback. On the worker thread itself (from a callback)
     * it detaches at once.
     */
    void stop();

    /**
     * Tests only: the waits of every Subscriber constructed afterwards in this process. Never
     * called by production code, which keeps the defaults of SubscriberTiming.
     */
    static void setTimingForTests(const SubscriberTiming& timing);

    /** The waits that a Subscriber constructed now takes. */
    static SubscriberTiming timingForNewSubscribers();

    /**
     * Tests only: while set, run() fails as it does when no thread can be had. Never called by
     * production code.
     */
    static void setWorkerStartFailsForTests(bool fails);

private:
    friend struct SubscriberTestAccess; //< Unit tests drive the stream without a network.

    /** `endsOnStop`: the worker's requests end at once on stop(); the unsubscription does not. */
    bool curlPost(const std::string& path, int port, const std::string& body,
        std::string& response, bool endsOnStop);
    /** Takes at most kMaxAnswerBytes; more ends the transfer (0), and so does a lack of memory. */
    static size_t writeShortCallback(char* data, size_t size, size_t count, void* answer);

    bool getPortConfig();
    /** One configuration request: its answer parsed into a fresh record and delivered. */
    template<typename Record>
    bool fetchConfig(const std::string& path, bool (*parse)(const std::string&, Record&),
        const std::function<void(const Record&)>& callback, const char* failureLine);
    bool getTripwireConfig();
    bool getPerimeterConfig();
    bool getSmartVfdConfig();
    bool unSubscribe();

    bool subscribeAndProcessEvents();
    static size_t writeLongCallback(char* data, size_t size, size_t count, void* owner);
    static size_t writeLongHeaderCallback(char* data, size_t size, size_t count, void* owner);
    size_t takeStreamData(const char* data, size_t size);
    void cutDocuments();
    /** One document as it stands in the buffer; filtering may rewrite it there. */
    void processMessage(char* message, size_t size);

    void workerThread(std::shared_ptr<Subscriber> self);
    void runCycle();
    void handleError(const std::string& reason);
    void notifyIfBothLost();
    /** True when the worker left within the stop wait. */
    bool waitForWorkerExit();
    void endWorkerTransfer();

    class WorkerTransfer;

    /** Calls a callback that holds a target; an exception of the receiver ends here. */
    template<typename Callback, typename... Args>
    void deliver(const Callback& callback, const Args&... args);

    std::string m_host;
    std::string m_login;
    std::string m_password;
    std::string m_serverAddress; //< Guarded by m_addressMutex.
    int m_shortPort = 80;
    int m_longPort = 8080; //< Written under m_addressMutex; the worker is the only writer.
    int m_channel = 1; //< The camera's channel: the VMS's plus one.
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_workerExited{false};
    std::thread m_worker;

    bool m_longConnectionLost = false;
    std::chrono::steady_clock::time_point m_longLostTime{};
    std::chrono::steady_clock::time_point m_lastLostNotifyTime{};
    int m_lostNotifyIntervalSec = 30;

public: //< Assigned by the owner after init() and before run().
    std::function<void(const TripwireConfig&)> m_onTripwireConfig;
    std::function<void(const PerimeterConfig&)> m_onPerimeterConfig;
    std::function<void(const SmartVfdConfig&)> m_onSmartVfdConfig;
    std::function<void(const PEAResult&)> m_onPEAResult;
    std::function<void(const AlarmStatus&)> m_onAlarmStatus;
    std::function<void(const VfdDetectEvent&)> m_onVfdDetectEvent;
    std::function<void(const VfdMatchEvent&)> m_onVfdMatchEvent;
    std::function<void(const std::string&)> m_onError;

private:
    int m_retryCount = 0;
    std::string m_messageBuffer;
    std::chrono::system_clock::time_point m_lastDataTime{};
    std::chrono::steady_clock::time_point m_lastDataSteadyTime{};
    bool m_dataReceived = false;
    std::mutex m_addressMutex;

    /** Where the next search for the delimiter starts: no byte is scanned twice. */
    size_t m_frameSearchFrom = 0;

    /**
     * The most that is kept of what the camera sends: a short request's whole answer, and the
     * long connection's unfinished rest between two pieces.
     */
    static constexpr size_t kMaxAnswerBytes = 16 * 1024 * 1024;
    /** What the buffer may hold between two pieces; only tests make it smaller. */
    size_t m_messageBufferLimit = kMaxAnswerBytes;
    /**
     * What the XML library's pools take for one node of a tree, measured with tinyxml2 9.0.0
     * (items in blocks of 4 KiB, with the allocator's own bytes): an element 121 B, a text
     * 113 B, a comment 105 B, an attribute 81 B. The pools keep what the largest tree took for
     * as long as the parser lives.
     */
    static constexpr size_t kPoolBytesPerNode = 121;
    /** What the kept parser's pools may hold between documents: as much as the buffer keeps. */
    static constexpr size_t kMostKeptPoolBytes = 1024 * 1024;
    /** A parse that may have made more nodes than this drops the parser after its document. */
    static constexpr size_t kMostNodesKept = kMostKeptPoolBytes / kPoolBytesPerNode;
    /**
     * Parses every document of the stream, in turn: its memory pools serve the next document.
     * Dropped after a long text or a large tree, so that its memory is not kept.
     */
    std::unique_ptr<tinyxml2::XMLDocument> m_parser;
    /** Tests only: sees every document that the framing cuts, before it is dispatched. */
    std::function<void(const std::string&)> m_onDocumentForTests;
    /** Tests only: runs where the port answer is parsed, so that a test can hold it there. */
    std::function<void()> m_onPortAnswerParseForTests;

    /**
     * Status of the long connection's answer, from its status line; 0 until one arrived. Only a
     * 2xx answer is the stream.
     */
    int m_longAnswerStatus = 0;

    /** The worker's transfer in progress, which stop() ends; guarded by m_transferMutex. */
    WorkerTransfer* m_transfer = nullptr;
    std::mutex m_transferMutex;

    const SubscriberTiming m_timing;

    /**
     * Wakes the worker's back-off when stop() clears m_running, and stop() when the worker sets
     * m_workerExited; both are changed or announced under m_waitMutex, so no wake-up is lost.
     */
    std::mutex m_waitMutex;
    std::condition_variable m_waitChanged;

    static std::once_flag m_curlInitFlag;
};

} // namespace nx::vms_server_plugins::analytics::Vigrel
