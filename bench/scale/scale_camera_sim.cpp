/*
 * Simulates many cameras in one process. start() opens two loopback listening sockets per camera
 * and hands them to one epoll thread, run(). That thread accepts connections, reads HTTP requests
 * and answers them from strings built in the constructor. A /SetSubscribe on a long-poll port
 * turns the connection into a close-delimited stream, and pushDue() queues the camera's fixed
 * target list on it once per interval, offset by a per-camera phase. Once the loop runs, it alone
 * touches sockets and maps, and accessors on other threads read only atomics. A pushed document
 * counts as sent once writtenBytes reaches its recorded end offset, and as unwritten if its
 * connection closes first.
 */
#include "scale_camera_sim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <strings.h>
#include <unordered_map>

#include "camera_sim_documents.h"

namespace scalebench {

namespace {

namespace docs = camsim::documents;
using Clock = std::chrono::steady_clock;

constexpr int kLoopWaitMs = 2; //< Bounds the lateness of a push and of a stop.
constexpr int kMaxEvents = 256;
// Size of the stack buffer for one recv; readFrom calls recv repeatedly until EAGAIN, so this
// bounds a single call, not a whole read.
constexpr size_t kReadChunkBytes = 16 * 1024;
constexpr size_t kMaxRequestBytes = 64 * 1024; //< Larger requests are not the plugin's.
// queue() drops the sent prefix of `out` only when it is at least this large and at least half the
// buffer, so the bytes moved by erase never exceed the bytes dropped.
constexpr size_t kCompactOutputFromBytes = 64 * 1024;
constexpr int kTargetsPerDocument = 3;

// The blank line that ends an HTTP head; takeRequest waits until it has arrived.
const char* const kHeadEnd = "\r\n\r\n";

// compare clamps its count to the text, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool startsWith(const std::string& text, const char* prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

/** A camera's target list: three persons, as the camera pushes them several times a second. */
std::string targetListOf(int camera)
{
    docs::Header header;
    char mac[32];
    // The last two bytes are the camera number's high then low byte, e.g. camera 300 gives
    // ...:01:2C; numbers above 65535 repeat addresses.
    std::snprintf(mac, sizeof mac, "02:00:00:00:%02X:%02X", (camera >> 8) & 0xFF, camera & 0xFF);
    header.mac = mac;
    std::vector<docs::Target> targets;
    for (int id = 1; id <= kTargetsPerDocument; ++id)
    {
        docs::Target target;
        target.id = id;
        targets.push_back(target);
    }
    return docs::targetList(header, targets);
}

// Builds a whole fixed-length response marked Connection: close; flush closes an Answering
// connection once this is written.
std::string answer(int status, const char* reason, const std::string& body)
{
    return "HTTP/1.1 " + std::to_string(status) + " " + reason
        + "\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(body.size())
        + "\r\nConnection: close\r\n\r\n" + body;
}

/** The long answer: close-delimited, its body the pushed documents. */
const char* const kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n\r\n";

// What an accepted connection takes over from the socket it came in on: its camera, and whether
// that socket is the long-poll port.
struct Listener
{
    int camera = 0;
    bool longPoll = false;
};

// One accepted socket, owned by `connections`. `out` from outOffset onward is still to be sent.
// queuedBytes and writtenBytes only grow, so documentEnds stays comparable with writtenBytes after
// `out` is compacted.
struct Connection
{
    /** Silent: a request taken and never answered; open until the client closes it. */
    enum class State { Reading, Answering, Streaming, Silent };

    int fd = -1;
    int camera = 0;
    bool longPoll = false;
    State state = State::Reading;
    std::string in;
    std::string out;
    size_t outOffset = 0;
    int64_t queuedBytes = 0; //< Ever queued on this connection.
    int64_t writtenBytes = 0; //< Ever written.
    std::deque<int64_t> documentEnds; //< queuedBytes after each queued document.
    // Whether EPOLLOUT is registered; flush keeps it in step with whether a backlog remains, and
    // pushDue leaves the writing to the loop while it is set.
    bool watchingWrites = false;
    // When the next document is due on a Streaming connection; set by openStream and advanced by
    // interval in pushDue.
    Clock::time_point nextDue;

    size_t backlog() const { return out.size() - outOffset; }
};

// Written by the loop thread and read by counts() on any thread, hence atomic. Atomics cannot be
// moved, so the vector is sized once in the constructor and never grows.
struct CameraCounters
{
    std::atomic<int64_t> sent{0};
    std::atomic<int64_t> skipped{0};
    std::atomic<int64_t> unwritten{0};
    std::atomic<int> subscriptions{0};
    std::atomic<int> unsubscriptions{0};
};

} // namespace

struct ScaleCameraSim::Impl
{
    // interval is the gap between pushes: 10 per second gives 100 ms. Rates below 0.001 are raised
    // to it, so a rate of zero gives 1000 s rather than a division by zero.
    explicit Impl(const CameraSimOptions& options):
        options(options),
        counters(static_cast<size_t>(options.cameras)),
        interval(std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / std::max(options.documentsPerSecond, 1e-3))))
    {
        // Every document and answer is built once here, so serving a request only appends a
        // prepared string.
        for (int camera = 0; camera < options.cameras; ++camera)
            documents.push_back(targetListOf(camera));
        tripwireAnswer = answer(200, "OK", docs::tripwireConfig(docs::sampleLines()));
        perimeterAnswer = answer(200, "OK", docs::perimeterConfig(docs::sampleRegions()));
        unsubscribeAnswer = answer(200, "OK", docs::unsubscribeAnswer());
        notFoundAnswer = answer(404, "Not Found", "");
    }

    ~Impl()
    {
        // The loop is joined before anything is closed, because the loop thread uses these
        // descriptors and maps; stopping is checked once per pass, so the join waits up to about
        // one kLoopWaitMs plus that pass.
        stopping = true;
        if (loop.joinable())
            loop.join();
        for (auto& entry: connections)
            ::close(entry.first);
        for (auto& entry: listeners)
            ::close(entry.first);
        if (epoll >= 0)
            ::close(epoll);
    }

    bool start(std::string* error)
    {
        epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (epoll < 0)
            return fail(error, "epoll_create1");
        // Index 0 is the plain HTTP port and index 1 the long-poll port. On a failure the
        // listeners opened so far stay in `listeners`, and the destructor closes them.
        for (int camera = 0; camera < options.cameras; ++camera)
        {
            int ports[2] = {0, 0};
            for (int longPoll = 0; longPoll < 2; ++longPoll)
            {
                const int fd = listenOnLoopback(&ports[longPoll]);
                if (fd < 0)
                    return fail(error, "listening socket");
                listeners[fd] = Listener{camera, longPoll != 0};
                watch(fd, EPOLLIN);
            }
            httpPorts.push_back(ports[0]);
            longPollPorts.push_back(ports[1]);
            // Built here because the ports exist only after binding; this answer carries both of
            // the camera's ports.
            portAnswers.push_back(answer(200, "OK", docs::portConfig(ports[1], ports[0])));
        }
        // The thread starts only after every listener is registered, so run() never sees the maps
        // change under it.
        loop = std::thread([this] { run(); });
        return true;
    }

    // Formats errno, so it must be called straight after the failing call.
    static bool fail(std::string* error, const char* what)
    {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    }

    static int listenOnLoopback(int* port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(fd, SOMAXCONN) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            ::close(fd);
            return -1;
        }
        *port = ntohs(address.sin_port);
        return fd;
    }

    // The result of epoll_ctl is ignored. data.fd is how run() maps an event back to a listener or
    // a connection.
    void watch(int fd, uint32_t events, int operation = EPOLL_CTL_ADD)
    {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        ::epoll_ctl(epoll, operation, fd, &event);
    }

    void run()
    {
        epoll_event events[kMaxEvents];
        while (!stopping)
        {
            const int count = ::epoll_wait(epoll, events, kMaxEvents, kLoopWaitMs);
            for (int i = 0; i < count; ++i)
            {
                const int fd = events[i].data.fd;
                // Listener descriptors are checked first; any other descriptor is handed to serve,
                // which ignores ones no longer in `connections`.
                const auto listener = listeners.find(fd);
                if (listener != listeners.end())
                    acceptAll(fd, listener->second);
                else
                    serve(fd, events[i].events);
            }
            if (sending)
                pushDue(Clock::now());
        }
    }

    void acceptAll(int listenerFd, const Listener& listener)
    {
        // Accepts until none are left, since one readiness event may stand for several pending
        // connections.
        for (;;)
        {
            const int fd = ::accept4(listenerFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return; //< EAGAIN, or out of descriptors: the client retries.
            auto connection = std::make_unique<Connection>();
            connection->fd = fd;
            connection->camera = listener.camera;
            connection->longPoll = listener.longPoll;
            connections[fd] = std::move(connection);
            // EPOLLRDHUP reports a peer's close as a read event; readFrom then sees recv return 0
            // and the connection is closed.
            watch(fd, EPOLLIN | EPOLLRDHUP);
        }
    }

    void serve(int fd, uint32_t events)
    {
        const auto found = connections.find(fd);
        if (found == connections.end())
            return;
        Connection& connection = *found->second;
        // Reading comes first, so a request completed by this read is answered and flushed at
        // once. Each close returns immediately, because close destroys `connection` and the write
        // branch would otherwise use it.
        if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))
        {
            if (!readFrom(connection))
                return close(connection);
            // Only a Reading connection parses; Answering, Streaming and Silent connections just
            // have their input drained.
            if (connection.state == Connection::State::Reading && !takeRequest(connection))
                return close(connection);
        }
        if ((events & EPOLLOUT) && !flush(connection))
            return close(connection);
    }

    /** False when the peer has closed or the connection failed. */
    bool readFrom(Connection& connection)
    {
        char buffer[kReadChunkBytes];
        // Reads until EAGAIN. recv returning 0 (peer closed) or any other error makes the caller
        // close the connection, and EINTR retries.
        for (;;)
        {
            const ssize_t got = ::recv(connection.fd, buffer, sizeof buffer, 0);
            if (got > 0)
            {
                // What a client sends on a long connection after its request is not read.
                if (connection.state == Connection::State::Reading)
                    connection.in.append(buffer, static_cast<size_t>(got));
                // An oversized request closes the connection. In any other state `in` is empty and
                // nothing is appended, so this cannot fire.
                if (connection.in.size() > kMaxRequestBytes)
                    return false;
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return true;
            if (got < 0 && errno == EINTR)
                continue;
            return false;
        }
    }

    /** Answers a whole request, if it has come; false for one that cannot be read. */
    bool takeRequest(Connection& connection)
    {
        const size_t headEnd = connection.in.find(kHeadEnd);
        if (headEnd == std::string::npos)
            return true;
        // Keeps the CRLF of the last header line, so the loop below finds an end for every line.
        const std::string head = connection.in.substr(0, headEnd + 2);
        size_t bodyBytes = 0;
        bool expectsContinue = false;
        // Starts after the request line; lines without a colon are skipped.
        for (size_t line = head.find("\r\n") + 2; line < head.size();)
        {
            const size_t lineEnd = head.find("\r\n", line);
            const std::string text = head.substr(line, lineEnd - line);
            line = lineEnd + 2;
            const size_t colon = text.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string name = text.substr(0, colon);
            const char* value = text.c_str() + colon + 1;
            // Names compare case-insensitively; a repeated Content-Length keeps the last value.
            if (strcasecmp(name.c_str(), "Content-Length") == 0)
                bodyBytes = std::strtoul(value, nullptr, 10);
            else if (strcasecmp(name.c_str(), "Expect") == 0 && strcasestr(value, "100-continue"))
                expectsContinue = true;
        }
        // Waits for the whole body. For example, headEnd 100 with Content-Length 20 needs 124
        // bytes in `in`. The body itself is never examined.
        if (connection.in.size() < headEnd + 4 + bodyBytes)
        {
            // 100 Continue goes out only while nothing beyond the head has arrived; the flush
            // still reports a failed write.
            if (expectsContinue && connection.in.size() == headEnd + 4)
                queue(connection, "HTTP/1.1 100 Continue\r\n\r\n");
            return flush(connection);
        }

        const size_t methodEnd = head.find(' ');
        const size_t pathEnd = head.find(' ', methodEnd + 1);
        // The request line must have two spaces around the path; otherwise the request is
        // unreadable and the connection is closed.
        if (methodEnd == std::string::npos || pathEnd == std::string::npos)
            return false;
        const std::string path = head.substr(methodEnd + 1, pathEnd - methodEnd - 1);
        // The request is consumed; shrink_to_fit frees its buffer on connections that then stay
        // open for a long time.
        connection.in.clear();
        connection.in.shrink_to_fit();

        // The order matters. A subscription on a long-poll port streams, and a silent unsubscribe
        // is counted but never answered. Anything else gets one fixed answer and is closed once
        // that is written.
        if (connection.longPoll && startsWith(path, "/SetSubscribe"))
        {
            openStream(connection);
            return flush(connection);
        }
        if (options.silentUnsubscribe && connection.longPoll
            && startsWith(path, "/SetUnSubscribe"))
        {
            ++counters[static_cast<size_t>(connection.camera)].unsubscriptions;
            // No answer is queued and the state leaves Reading, so readFrom keeps draining the
            // socket until the client closes it.
            connection.state = Connection::State::Silent;
            return true;
        }
        connection.state = Connection::State::Answering;
        queue(connection, answerFor(connection, path));
        return flush(connection);
    }

    // Returns a reference to a prepared string that lives as long as Impl; queue appends a copy to
    // `out`.
    const std::string& answerFor(Connection& connection, const std::string& path)
    {
        if (connection.longPoll && startsWith(path, "/SetUnSubscribe"))
        {
            ++counters[static_cast<size_t>(connection.camera)].unsubscriptions;
            return unsubscribeAnswer;
        }
        if (!connection.longPoll && startsWith(path, "/GetPortConfig"))
            return portAnswers[static_cast<size_t>(connection.camera)];
        if (!connection.longPoll && startsWith(path, "/GetSmartTripwireConfig"))
            return tripwireAnswer;
        if (!connection.longPoll && startsWith(path, "/GetSmartPerimeterConfig"))
            return perimeterAnswer;
        return notFoundAnswer; //< The face detection configuration too: PEA mode only.
    }

    void openStream(Connection& connection)
    {
        connection.state = Connection::State::Streaming;
        CameraCounters& camera = counters[static_cast<size_t>(connection.camera)];
        // subscribed counts cameras, so only each camera's first subscription raises it.
        if (camera.subscriptions++ == 0)
            ++subscribed;
        ++openStreams;
        queue(connection, kStreamHead);
        // Spread the cameras over one interval, so that their documents don't come in bursts.
        const double phase = std::fmod(connection.camera * 0.6180339887, 1.0);
        // The first push comes after phase times interval. With 100 ms, cameras 0, 1 and 2 push
        // after 0, 61.8 and 23.6 ms.
        connection.nextDue = Clock::now()
            + std::chrono::duration_cast<Clock::duration>(interval * phase);
    }

    void queue(Connection& connection, const std::string& data)
    {
        if (connection.outOffset >= kCompactOutputFromBytes
            && connection.outOffset * 2 >= connection.out.size())
        {
            connection.out.erase(0, connection.outOffset);
            connection.outOffset = 0;
        }
        connection.out += data;
        // queuedBytes includes the stream head and any answer, so a document's end is the running
        // total right after its append.
        connection.queuedBytes += static_cast<int64_t>(data.size());
    }

    void pushDue(Clock::time_point now)
    {
        for (auto& entry: connections)
        {
            Connection& connection = *entry.second;
            // Every connection is visited on every loop pass, so the cost grows with the number of
            // connections, not with how many documents are due.
            if (connection.state != Connection::State::Streaming || now < connection.nextDue)
                continue;
            CameraCounters& camera = counters[static_cast<size_t>(connection.camera)];
            // A backed-up connection skips this document but still advances its schedule, so a
            // slow reader sees gaps instead of a growing queue.
            if (connection.backlog() > options.backlogLimitBytes)
            {
                ++camera.skipped;
            }
            else
            {
                queue(connection, documents[static_cast<size_t>(connection.camera)]);
                // The end offset lets countWritten match the document against writtenBytes;
                // pending rises here and falls there or in close.
                connection.documentEnds.push_back(connection.queuedBytes);
                ++pending;
            }
            connection.nextDue += interval;
            if (connection.nextDue <= now) //< The loop fell behind: no burst to catch up.
            {
                // With a 100 ms interval, a nextDue still 250 ms behind now adds 250/100 + 1 = 3
                // skips, and the next push is one full interval from now.
                camera.skipped += (now - connection.nextDue) / interval + 1;
                connection.nextDue = now + interval;
            }
            // While EPOLLOUT is registered, the loop writes when the socket is writable; otherwise
            // a write is tried now. Closes wait until after the loop, because close erases from
            // `connections` and would invalidate this range-for.
            if (!connection.watchingWrites && !flush(connection))
                closeLater.push_back(connection.fd);
        }
        for (const int fd: closeLater)
        {
            const auto found = connections.find(fd);
            if (found != connections.end())
                close(*found->second);
        }
        closeLater.clear();
    }

    /** Writes what it can; false when the connection is to be closed. */
    bool flush(Connection& connection)
    {
        // Sends until the kernel buffer is full (EAGAIN) or the backlog is gone. MSG_NOSIGNAL
        // keeps a closed peer from raising SIGPIPE.
        while (connection.backlog() > 0)
        {
            const char* const from = connection.out.data() + connection.outOffset;
            const ssize_t wrote = ::send(connection.fd, from, connection.backlog(), MSG_NOSIGNAL);
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // A zero-byte send or any other error closes the connection.
            if (wrote <= 0)
                return false;
            connection.outOffset += static_cast<size_t>(wrote);
            connection.writtenBytes += wrote;
            countWritten(connection);
        }
        const bool drained = connection.backlog() == 0;
        if (drained)
        {
            connection.out.clear();
            connection.outOffset = 0;
        }
        // EPOLLOUT is registered only while a backlog remains; a drained socket is writable almost
        // always, and level-triggered epoll would report it on every pass.
        if (drained == connection.watchingWrites)
        {
            connection.watchingWrites = !drained;
            watch(connection.fd, EPOLLIN | EPOLLRDHUP | (drained ? 0u : uint32_t(EPOLLOUT)),
                EPOLL_CTL_MOD);
        }
        // A drained Answering connection returns false so its caller closes it, as its response
        // promised Connection: close; Streaming and Silent connections stay open.
        return !(drained && connection.state == Connection::State::Answering);
    }

    void countWritten(Connection& connection)
    {
        CameraCounters& camera = counters[static_cast<size_t>(connection.camera)];
        // documentEnds is in queue order, so popping from the front counts each document once. For
        // example, ends 1000 and 2000 with 1500 bytes written count only the first.
        while (!connection.documentEnds.empty()
            && connection.documentEnds.front() <= connection.writtenBytes)
        {
            connection.documentEnds.pop_front();
            ++camera.sent;
            --pending;
        }
    }

    void close(Connection& connection)
    {
        const int fd = connection.fd;
        // Documents still queued are counted as unwritten and taken out of pending, so pending
        // stays the number in flight over all connections.
        const auto lost = static_cast<int64_t>(connection.documentEnds.size());
        counters[static_cast<size_t>(connection.camera)].unwritten += lost;
        pending -= lost;
        if (connection.state == Connection::State::Streaming)
            --openStreams;
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        connections.erase(fd); //< Destroys `connection`.
    }

    // A copy, so the caller's options need not outlive the simulator.
    const CameraSimOptions options;
    std::vector<CameraCounters> counters;
    const Clock::duration interval;
    std::vector<std::string> documents;
    std::vector<int> httpPorts;
    std::vector<int> longPollPorts;
    std::vector<std::string> portAnswers;
    std::string tripwireAnswer;
    std::string perimeterAnswer;
    std::string unsubscribeAnswer;
    std::string notFoundAnswer;

    // Both maps are keyed by descriptor, the value epoll hands back in data.fd.
    int epoll = -1;
    std::unordered_map<int, Listener> listeners;
    std::unordered_map<int, std::unique_ptr<Connection>> connections;
    // Filled and cleared within each pushDue; kept as a member so its storage is reused.
    std::vector<int> closeLater;
    std::thread loop;

    std::atomic<bool> stopping{false};
    // Cleared by stopSending from another thread. It stops only new pushes; queued data is still
    // flushed.
    std::atomic<bool> sending{true};
    std::atomic<int> subscribed{0};
    std::atomic<int> openStreams{0};
    std::atomic<int64_t> pending{0};
};

ScaleCameraSim::ScaleCameraSim(const CameraSimOptions& options):
    m_impl(std::make_unique<Impl>(options))
{
}

ScaleCameraSim::~ScaleCameraSim() = default;

bool ScaleCameraSim::start(std::string* error) { return m_impl->start(error); }

int ScaleCameraSim::httpPort(int camera) const
{
    // at() throws std::out_of_range for a camera outside [0, cameras), and for any camera before
    // start() has filled the ports.
    return m_impl->httpPorts.at(static_cast<size_t>(camera));
}

const std::string& ScaleCameraSim::document(int camera) const
{
    return m_impl->documents.at(static_cast<size_t>(camera));
}

int ScaleCameraSim::subscribedCameras() const { return m_impl->subscribed; }
int ScaleCameraSim::openLongConnections() const { return m_impl->openStreams; }
// Takes effect on the loop's next pass; a push already under way on the current pass still
// completes.
void ScaleCameraSim::stopSending() { m_impl->sending = false; }
int64_t ScaleCameraSim::pendingDocuments() const { return m_impl->pending; }

CameraCounts ScaleCameraSim::counts(int camera) const
{
    // Each counter is loaded separately, so while the loop runs the five values may come from
    // slightly different moments.
    const CameraCounters& c = m_impl->counters.at(static_cast<size_t>(camera));
    CameraCounts counts;
    counts.sent = c.sent;
    counts.skipped = c.skipped;
    counts.unwritten = c.unwritten;
    counts.subscriptions = c.subscriptions;
    counts.unsubscriptions = c.unsubscriptions;
    return counts;
}

} // namespace scalebench
