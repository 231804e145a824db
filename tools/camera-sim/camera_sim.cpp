/*
 * Runs a fake camera as two loopback HTTP servers built on httplib: one for short requests and one
 * where a POST to the subscribe path opens a long connection that plays a scripted stream. Each
 * request is checked against optional Basic credentials, passed to an optional hook, recorded for
 * tests to wait on, and answered from a configured Answer or a built-in document. Impl holds four
 * locks, each for its own state: m_lifecycleMutex for the listeners, m_configMutex for
 * credentials, answers, script and hook, m_recordMutex for the records, and m_streamMutex for the
 * long connections and the stopping flag. When both the lifecycle lock and another are held, the
 * lifecycle lock is taken first, and the record lock is taken before the stream lock. Refusing
 * connections closes the listeners and holds their ports with bound sockets that do not listen;
 * CameraSimulator only forwards to Impl.
 */
#include "camera_sim.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <list>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "camera_sim_documents.h"
#include "camera_sim_text.h"

namespace camsim {

namespace {

using Clock = std::chrono::steady_clock;

// Every listener binds to loopback only, and loopbackLinkState looks only for connections whose
// two ends are loopback addresses.
const char* const kHost = "127.0.0.1";
// These paths are matched with isPath, so a path with more segments after them, such as the
// subscribe path followed by "/1", matches too.
const char* const kSubscribePath = "/SetSubscribe";
const char* const kUnsubscribePath = "/SetUnSubscribe";
const char* const kPortConfigPath = "/GetPortConfig";
const char* const kStreamContentType = "application/xml";
const char* const kUnauthorizedBody =
    "<html><head><title>401 Unauthorized</title></head>"
    "<body><h1>401 Unauthorized</h1></body></html>\n";

// Each open long connection holds one server thread.
constexpr size_t kHttpThreads = 8;
// A long connection past this count has no free thread to run on until another long connection
// ends.
constexpr size_t kLongPollThreads = 16;
// An endless answer is written in blocks of its body repeated to at least this size.
constexpr size_t kEndlessBlockBytes = 64 * 1024;
// An idle keep-alive connection holds a server thread this long; it bounds stop().
constexpr time_t kKeepAliveSeconds = 1;
// runListener checks every kListenPoll whether the server is running, and gives up after
// kListenWait.
constexpr auto kListenWait = std::chrono::seconds(5);
constexpr auto kListenPoll = std::chrono::milliseconds(1);

// Headers that httplib adds to a request itself; they were not sent by the client.
const char* const kPseudoHeaders[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

// Sizes are compared first, so strings of different lengths never reach std::equal. The cast to
// unsigned char keeps tolower defined for bytes above 127.
bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x))
                   == std::tolower(static_cast<unsigned char>(y));
           });
}

// Exact, case-sensitive match: these names are the ones httplib adds itself, so their spelling is
// known.
bool isPseudoHeader(const std::string& name)
{
    return std::any_of(std::begin(kPseudoHeaders), std::end(kPseudoHeaders),
        [&](const char* pseudo) { return name == pseudo; });
}

// Standard Base64 with '=' padding, used for the Basic credentials. Example: "Ma" gives 'T' from
// the first six bits and 'W' from the next six, then pads the four bits left with zeros to give
// 'E', then adds '=', making "TWE=". Bits shifted out of the top of `value` are never read,
// because each step reads only the lowest `bits` + 6 bits.
std::string base64Encode(const std::string& input)
{
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char c: input)
    {
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 6)
        {
            bits -= 6;
            out += kAlphabet[(value >> bits) & 0x3F];
        }
    }
    if (bits > 0)
        out += kAlphabet[(value << (6 - bits)) & 0x3F];
    while (out.size() % 4 != 0)
        out += '=';
    return out;
}

/** "/GetPortConfig/1" -> "/GetPortConfig"; a path of one segment stays as it is. */
std::string withoutLastSegment(const std::string& path)
{
    // Only the last segment is removed: "/a/b/c" becomes "/a/b". answerFor uses the result as its
    // second lookup key.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? path : path.substr(0, slash);
}

// Matches the name itself or the name followed by a further segment, but not a longer name:
// "/SetSubscribeX" does not match.
bool isPath(const std::string& path, const std::string& name)
{
    return path == name || startsWith(path, name + "/");
}

/** One open long connection: what is to be written to it, and whether it is to be ended. */
struct LongConnection
{
    // push() adds to it under m_streamMutex, and the connection's own server thread empties it in
    // waitWritingPushes.
    std::deque<std::string> outbox;
    // Set by closeLongConnections; once it is set, push() queues nothing more for this connection.
    bool closeRequested = false;
    int clientPort = 0; //< To notice a client that closed it.
};

/** What the kernel's table says of the connection between 127.0.0.1:localPort and peerPort. */
enum class LinkState { Unknown, Established, Gone };

/**
 * Read from /proc, not from the socket: httplib does not hand its sockets out, and the table
 * shows a connection whose peer has closed it as no longer established.
 */
LinkState loopbackLinkState(int localPort, int peerPort, unsigned long* inode = nullptr)
{
    // Reads the IPv4 table only. If the table cannot be opened the result is Unknown, which
    // callers do not treat as Gone, so a long connection is then never ended for a lost client.
    std::ifstream table("/proc/self/net/tcp");
    if (!table)
        return LinkState::Unknown;
    const unsigned loopback = htonl(INADDR_LOOPBACK); //< As the table writes it.
    // The kernel's number for TCP_ESTABLISHED, written as hex in the "st" column.
    constexpr unsigned kEstablished = 1;
    std::string line;
    std::getline(table, line); //< The column names.
    while (std::getline(table, line))
    {
        unsigned localAddress = 0;
        unsigned local = 0;
        unsigned peerAddress = 0;
        unsigned peer = 0;
        unsigned state = 0;
        unsigned long node = 0;
        // Skips the slot column, reads the local and remote address:port and the state, skips the
        // five queue, timer, retransmit, uid and timeout columns, then reads the inode. Ports
        // appear in hex in host order, so they compare directly with the ints. The listening
        // socket's row has peer port 0 and state 0A, so it never matches.
        if (std::sscanf(line.c_str(), " %*s %8X:%4X %8X:%4X %2X %*s %*s %*s %*s %*s %lu",
                &localAddress, &local, &peerAddress, &peer, &state, &node) == 6
            && localAddress == loopback && peerAddress == loopback
            && static_cast<int>(local) == localPort && static_cast<int>(peer) == peerPort
            && state == kEstablished)
        {
            if (inode)
                *inode = node;
            return LinkState::Established;
        }
    }
    // "Gone" also covers a connection whose peer has closed it but whose row remains in another
    // state, such as CLOSE_WAIT.
    return LinkState::Gone;
}

/** What woke a long connection up. */
enum class Wake { Due, Close, Abort };

} // namespace

// Returns this process's descriptor for its end of the loopback connection whose local port is
// localPort, or -1 if that link is not established or /proc/self/fd cannot be read.
int findLoopbackSocket(int localPort, int peerPort)
{
    unsigned long inode = 0;
    if (loopbackLinkState(localPort, peerPort, &inode) != LinkState::Established)
        return -1;
    // The descriptor is found by its link's name alone: no other thread's socket is touched.
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* const descriptors = ::opendir("/proc/self/fd");
    if (!descriptors)
        return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(descriptors))
    {
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        char target[64] = {};
        // One byte is kept free, and the length comes from readlink's return value because
        // readlink adds no terminator. "." and ".." are not links, so readlink fails for them and
        // they are skipped.
        const ssize_t size = ::readlink(path.c_str(), target, sizeof target - 1);
        if (size > 0 && wanted == std::string(target, static_cast<size_t>(size)))
        {
            found = std::atoi(entry->d_name);
            break;
        }
    }
    ::closedir(descriptors);
    return found;
}

// Binds without listen(), so the port stays taken and a connect to it is refused instead of
// reaching another server. With port 0 the kernel picks the port, and getsockname reads it back
// into m_port. On failure m_socket is -1 and m_port is not changed.
RefusingPort::RefusingPort(int port)
{
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_socket < 0)
        return;
    // The port of a listener just closed may still have connections in TIME_WAIT.
    const int reuse = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t size = sizeof address;
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) != 0
        || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    {
        ::close(m_socket);
        m_socket = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
}

// Closing the socket frees the port for the next bind.
RefusingPort::~RefusingPort()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

// Names compare without case, as in HTTP. The first match in the container's order wins, and an
// absent header gives "", which cannot be told apart from an empty value.
std::string RecordedRequest::header(const std::string& name) const
{
    for (const auto& entry: headers)
    {
        if (equalsIgnoringCase(entry.first, name))
            return entry.second;
    }
    return "";
}

class CameraSimulator::Impl
{
public:
    // Stopping here joins the listener threads, whose handlers capture `this`, before the members
    // they use are destroyed.
    ~Impl() { stop(); }

    // Returns false if already started or if either listener cannot be opened. Port 0 lets the
    // kernel pick, and the chosen ports stay in m_httpPort and m_longPollPort.
    bool start(int httpPort, int longPollPort)
    {
        std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
        if (m_started)
            return false;
        if (!openListeners(httpPort, longPollPort))
            return false;
        m_started = true;
        return true;
    }

    // Can be called when not started or called twice: closeListeners skips absent listeners. It
    // also drops any ports held for refusal.
    void stop()
    {
        std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
        closeListeners();
        releasePorts();
        m_started = false;
    }

    // Ignored before start. Refusing closes the listeners, then holds the same port numbers.
    // Accepting again reopens on those numbers, after openListeners has released them. If the
    // reopen fails, the simulator is left started but not listening, and the ports are no longer
    // held.
    void setRefuseConnections(bool refuse)
    {
        std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
        if (!m_started)
            return;
        if (refuse)
        {
            closeListeners();
            reservePorts();
        }
        else if (!m_http && !openListeners(m_httpPort, m_longPollPort))
        {
            std::fprintf(stderr, "camera-sim: cannot listen again on ports %d and %d\n",
                m_httpPort.load(), m_longPollPort.load());
        }
    }

    // Only the short-request listener is checked; openListeners never leaves one listener open
    // without the other.
    bool isListening() const
    {
        std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
        return m_http != nullptr;
    }

    int httpPort() const { return m_httpPort; }
    int longPollPort() const { return m_longPollPort; }

    // Built once here and compared as an exact string in isAuthorized.
    void setCredentials(const std::string& login, const std::string& password)
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        m_expectedAuthorization = "Basic " + base64Encode(login + ":" + password);
    }

    void clearCredentials()
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        m_expectedAuthorization.clear();
    }

    // The key is an exact path. answerFor also tries the path without its last segment, so a key
    // like "/GetPortConfig" covers "/GetPortConfig/1".
    void setAnswer(const std::string& path, const Answer& answer)
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        m_answers[path] = answer;
    }

    void clearAnswer(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        m_answers.erase(path);
    }

    // Each long connection copies the script when it opens, so a change here affects only later
    // subscriptions.
    void setLongPollScript(const LongPollScript& script)
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        m_script = script;
    }

    // Reaches only the long connections open now; nothing is kept for later ones. Each
    // connection's own thread writes the data in waitWritingPushes.
    void push(const std::string& data)
    {
        std::lock_guard<std::mutex> lock(m_streamMutex);
        for (const auto& connection: m_connections)
        {
            if (!connection->closeRequested)
                connection->outbox.push_back(data);
        }
        m_streamCv.notify_all();
    }

    // Each connection writes what is still queued for it, then ends its answer with sink.done().
    // It stays counted until httplib's release callback calls forget().
    void closeLongConnections()
    {
        std::lock_guard<std::mutex> lock(m_streamMutex);
        for (const auto& connection: m_connections)
            connection->closeRequested = true;
        m_streamCv.notify_all();
    }

    int openLongConnections() const
    {
        std::lock_guard<std::mutex> lock(m_streamMutex);
        return static_cast<int>(m_connections.size());
    }

    // Waits for exactly `count`, not at least that many. registerLongConnection and forget notify
    // m_streamCv; other notifies on the same variable only make the predicate run again.
    bool waitForLongConnections(int count, int timeoutMs) const
    {
        std::unique_lock<std::mutex> lock(m_streamMutex);
        return m_streamCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
            [&] { return static_cast<int>(m_connections.size()) == count; });
    }

    std::vector<RecordedRequest> requests() const
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        return m_records;
    }

    // A plain prefix match, so a prefix such as "/Set" covers both subscribe paths.
    std::vector<RecordedRequest> requestsTo(const std::string& pathPrefix) const
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        std::vector<RecordedRequest> matching;
        for (const RecordedRequest& request: m_records)
        {
            if (startsWith(request.path, pathPrefix))
                matching.push_back(request);
        }
        return matching;
    }

    void clearRequests()
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_records.clear();
    }

    // Waits for at least `count` matching records; record() notifies m_recordCv after each append.
    bool waitForRequests(const std::string& pathPrefix, size_t count, int timeoutMs) const
    {
        std::unique_lock<std::mutex> lock(m_recordMutex);
        return m_recordCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            const auto matching = std::count_if(m_records.begin(), m_records.end(),
                [&](const RecordedRequest& r) { return startsWith(r.path, pathPrefix); });
            return static_cast<size_t>(matching) >= count;
        });
    }

    // Counts only whole blocks that sink.write accepted.
    unsigned long long endlessBytesWritten() const { return m_endlessBytesWritten; }

    // The hook runs on a server thread before the request is recorded, with none of Impl's locks
    // held, so a waiter that sees the record knows the hook has already run.
    void setBeforeRecordHook(std::function<void(const RecordedRequest&)> hook)
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        m_beforeRecordHook = std::move(hook);
    }

private:
    // `finished` is set when listen_after_bind returns, so runListener notices a listen that ended
    // at once.
    struct Listener
    {
        std::unique_ptr<httplib::Server> server;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    // Called with m_lifecycleMutex held.
    bool openListeners(int httpPort, int longPollPort)
    {
        // The RefusingPort sockets still hold these ports; the binds below would fail while they
        // exist.
        releasePorts();
        {
            std::lock_guard<std::mutex> lock(m_streamMutex);
            // Cleared so that new long connections, delays and endless answers do not end at once.
            m_stopping = false;
        }
        m_http = bindListener(httpPort, /*longPoll*/ false);
        // The long-poll port is bound only if the short-request port was; on any failure, both
        // listeners are closed and reset to null.
        m_longPoll = m_http ? bindListener(longPollPort, /*longPoll*/ true) : nullptr;
        if (!m_http || !m_longPoll || !runListener(*m_http) || !runListener(*m_longPoll))
        {
            closeListeners();
            return false;
        }
        return true;
    }

    // Called with m_lifecycleMutex held. Ends every connection, then joins every thread.
    void closeListeners()
    {
        {
            std::lock_guard<std::mutex> lock(m_streamMutex);
            // Wakes every wait on the stream: waitWritingPushes returns Abort, waitUnlessStopping
            // ends its delay, and endless providers return false. Server threads then finish, and
            // join() can return. The flag stays set until the next openListeners.
            m_stopping = true;
        }
        m_streamCv.notify_all();
        for (auto* listener: {&m_http, &m_longPoll})
        {
            if (!*listener)
                continue;
            (*listener)->server->stop();
            // The listening thread joins the server's pool before it returns.
            if ((*listener)->thread.joinable())
                (*listener)->thread.join();
            // Destroys the server only after its thread was joined, because the thread uses the
            // Listener by reference.
            listener->reset();
        }
    }

    /** While connections are refused, the ports stay held: see RefusingPort. */
    void reservePorts()
    {
        // Uses the ports of the last bind, so after start(0, 0) the ports the kernel picked are
        // the ones held.
        for (const int port: {m_httpPort.load(), m_longPollPort.load()})
            m_reservedPorts.push_back(std::make_unique<RefusingPort>(port));
    }

    // Destroying each RefusingPort closes its socket.
    void releasePorts() { m_reservedPorts.clear(); }

    std::unique_ptr<Listener> bindListener(int port, bool longPoll)
    {
        auto listener = std::make_unique<Listener>();
        listener->server = makeServer(longPoll);
        httplib::Server& server = *listener->server;
        // bind_to_any_port returns the chosen port, or a value of 0 or less on failure; for a
        // given port, bind_to_port is checked instead.
        const int bound = port == 0 ? server.bind_to_any_port(kHost) : port;
        if (bound <= 0 || (port != 0 && !server.bind_to_port(kHost, port)))
        {
            std::fprintf(stderr, "camera-sim: cannot bind %s:%d\n", kHost, port);
            return nullptr;
        }
        (longPoll ? m_longPollPort : m_httpPort) = bound;
        return listener;
    }

    // The thread captures the Listener by reference, which is safe because the Listener lives in a
    // unique_ptr that closeListeners resets only after the join. Returns false if the server
    // stopped before it ran or did not run within kListenWait; openListeners then closes both
    // listeners.
    bool runListener(Listener& listener)
    {
        listener.thread = std::thread([&listener] {
            listener.server->listen_after_bind();
            listener.finished = true;
        });
        // stop() only takes effect once the server runs: wait for it.
        const auto deadline = Clock::now() + kListenWait;
        while (!listener.server->is_running())
        {
            if (listener.finished || Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(kListenPoll);
        }
        return true;
    }

    std::unique_ptr<httplib::Server> makeServer(bool longPoll)
    {
        auto server = std::make_unique<httplib::Server>();
        const size_t threads = longPoll ? kLongPollThreads : kHttpThreads;
        // httplib calls this factory for each server, so each listener gets its own pool of the
        // chosen size.
        server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        // Pieces go out as written, so the client sees the chosen boundaries.
        server->set_tcp_nodelay(true);
        // httplib's default adds SO_REUSEPORT, which would let a second simulator share a port.
        server->set_socket_options([](socket_t socket) {
            const int yes = 1;
            ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server->set_keep_alive_timeout(kKeepAliveSeconds);
        // One request per connection on the long-poll port: a close-delimited answer needs the
        // connection to close when it ends.
        if (longPoll)
            server->set_keep_alive_max_count(1);
        // One handler for every path of the four methods registered below; paths are then told
        // apart in handle.
        const auto handler = [this, longPoll](const httplib::Request& request,
                                 httplib::Response& response) {
            handle(request, response, longPoll);
        };
        server->Post(".*", handler);
        server->Get(".*", handler);
        server->Put(".*", handler);
        server->Delete(".*", handler);
        return server;
    }

    // Authorization is checked first, so a request without valid credentials is recorded too and
    // gets a 401 with a Basic challenge. Only a POST to the subscribe path on the long-poll port
    // opens a long connection; every other request is recorded and answered at once. Any
    // exception, such as one thrown by the hook, becomes a 500.
    void handle(const httplib::Request& request, httplib::Response& response, bool longPoll)
    {
        // The record keeps the simulator port the request arrived on, which tells the two
        // listeners apart.
        const int port = longPoll ? m_longPollPort : m_httpPort;
        try
        {
            if (!isAuthorized(request))
            {
                record(request, port);
                response.status = 401;
                response.set_header("WWW-Authenticate", "Basic realm=\"Brelo IPC\"");
                response.set_content(kUnauthorizedBody, "text/html");
            }
            else if (longPoll && request.method == "POST" && isPath(request.path, kSubscribePath))
            {
                openLongConnection(request, response, port);
            }
            else
            {
                record(request, port);
                answerShortRequest(request, response, longPoll);
            }
        }
        catch (const std::exception& e)
        {
            response.status = 500;
            response.set_content(std::string("camera-sim: ") + e.what() + "\n", "text/plain");
        }
    }

    bool isAuthorized(const httplib::Request& request) const
    {
        std::lock_guard<std::mutex> lock(m_configMutex);
        // The header must equal the expected value exactly, including "Basic " and its case. A
        // missing header compares as empty and fails unless no credentials are set.
        return m_expectedAuthorization.empty()
            || request.get_header_value("Authorization") == m_expectedAuthorization;
    }

    /**
     * Comes before anything of the request that a waiter can see (a count, the answer).
     * `alongWithRecord` (may be empty) runs under the record lock: whoever sees what it changes
     * finds the record, and whoever sees the record finds that change.
     */
    void record(const httplib::Request& request, int port,
        const std::function<void()>& alongWithRecord = nullptr)
    {
        // Built before any lock is taken; the hook sees the same record that is stored.
        RecordedRequest recorded = recordOf(request, port);
        runBeforeRecordHook(recorded);
        {
            std::lock_guard<std::mutex> lock(m_recordMutex);
            m_records.push_back(std::move(recorded));
            // The callback runs with m_recordMutex held. registerLongConnection takes
            // m_streamMutex inside it, which is why the record lock comes first.
            if (alongWithRecord)
                alongWithRecord();
        }
        m_recordCv.notify_all();
    }

    // Headers that httplib added itself are left out, so a test sees only what the client sent.
    static RecordedRequest recordOf(const httplib::Request& request, int port)
    {
        RecordedRequest recorded;
        recorded.method = request.method;
        recorded.path = request.path;
        for (const auto& header: request.headers)
        {
            if (!isPseudoHeader(header.first))
                recorded.headers.emplace(header.first, header.second);
        }
        recorded.body = request.body;
        recorded.port = port;
        recorded.clientPort = request.remote_port;
        return recorded;
    }

    // The hook is copied under the config lock and called outside it, so it may take time or call
    // setters without holding up other requests.
    void runBeforeRecordHook(const RecordedRequest& recorded) const
    {
        std::function<void(const RecordedRequest&)> hook;
        {
            std::lock_guard<std::mutex> lock(m_configMutex);
            hook = m_beforeRecordHook;
        }
        if (hook)
            hook(recorded);
    }

    // Lookup order: the exact path, then the path without its last segment. Configured answers
    // apply on both ports. If neither key matches, the built-in documents answer: port config only
    // on the short-request port, unsubscribe only on the long-poll port, and 404 for anything
    // else.
    Answer answerFor(const std::string& path, bool longPoll) const
    {
        {
            std::lock_guard<std::mutex> lock(m_configMutex);
            for (const std::string& key: {path, withoutLastSegment(path)})
            {
                const auto found = m_answers.find(key);
                if (found != m_answers.end())
                    return found->second;
            }
        }
        Answer answer;
        if (!longPoll && isPath(path, kPortConfigPath))
            answer.body = documents::portConfig(m_longPollPort, m_httpPort);
        else if (longPoll && isPath(path, kUnsubscribePath))
            answer.body = documents::unsubscribeAnswer();
        else
            answer.status = 404;
        return answer;
    }

    void answerShortRequest(
        const httplib::Request& request, httplib::Response& response, bool longPoll)
    {
        const Answer answer = answerFor(request.path, longPoll);
        // The delay ends early on stop, so a delayed answer does not hold up closeListeners.
        if (answer.delayMs > 0)
            waitUnlessStopping(std::chrono::milliseconds(answer.delayMs));
        response.status = answer.status;
        // An empty body is excluded because repeating it would never reach the block size; it is
        // sent as an ordinary empty answer instead.
        if (answer.endless && !answer.body.empty())
            setEndlessContent(response, answer);
        else
            response.set_content(answer.body, answer.contentType);
    }

    // The body is repeated until the block reaches kEndlessBlockBytes: a body of 1000 bytes gives
    // 66 copies, 66000 bytes. Each call of the provider writes one block, and the answer ends only
    // when the simulator stops or a write fails.
    void setEndlessContent(httplib::Response& response, const Answer& answer)
    {
        std::string block;
        while (block.size() < kEndlessBlockBytes)
            block += answer.body;
        response.set_content_provider(answer.contentType,
            [this, block = std::move(block)](size_t, httplib::DataSink& sink) {
                {
                    std::lock_guard<std::mutex> lock(m_streamMutex);
                    if (m_stopping)
                        return false;
                }
                if (!sink.write(block.data(), block.size()))
                    return false;
                m_endlessBytesWritten += block.size();
                return true;
            });
    }

    // The predicate is checked on every wake, so pushes or other notifies on m_streamCv do not cut
    // the delay short.
    void waitUnlessStopping(std::chrono::milliseconds delay)
    {
        std::unique_lock<std::mutex> lock(m_streamMutex);
        m_streamCv.wait_for(lock, delay, [this] { return m_stopping; });
    }

    void openLongConnection(const httplib::Request& request, httplib::Response& response, int port)
    {
        LongPollScript script;
        {
            std::lock_guard<std::mutex> lock(m_configMutex);
            script = m_script;
        }
        auto connection = std::make_shared<LongConnection>();
        // waitWritingPushes looks for this port in the kernel's table to notice a client that went
        // away.
        connection->clientPort = request.remote_port;
        // Counted in the step that records it: a push made after waitForRequests() reaches it,
        // and requests() after waitForLongConnections() lists it.
        record(request, port, [&] { registerLongConnection(connection); });

        response.status = script.status;
        // httplib calls the provider, and streamLongAnswer then plays the whole script in that one
        // call, keeping this server thread until it returns.
        auto provider = [this, connection, script](size_t, httplib::DataSink& sink) {
            return streamLongAnswer(*connection, script, sink);
        };
        // Runs when httplib is done with the answer, whether or not it was written.
        auto release = [this, connection](bool) { forget(connection); };
        if (script.framing == StreamFraming::Chunked)
            response.set_chunked_content_provider(kStreamContentType, provider, release);
        else
            response.set_content_provider(kStreamContentType, provider, release);
    }

    // The notify wakes waitForLongConnections.
    void registerLongConnection(const std::shared_ptr<LongConnection>& connection)
    {
        {
            std::lock_guard<std::mutex> lock(m_streamMutex);
            m_connections.push_back(connection);
        }
        m_streamCv.notify_all();
    }

    // Removes the connection by pointer; the shared_ptr captured by the callbacks keeps it alive
    // until they are destroyed.
    void forget(const std::shared_ptr<LongConnection>& connection)
    {
        {
            std::lock_guard<std::mutex> lock(m_streamMutex);
            m_connections.remove(connection);
        }
        m_streamCv.notify_all();
    }

    /** false aborts the connection (stop, or the client went away); true after sink.done(). */
    bool streamLongAnswer(
        LongConnection& connection, const LongPollScript& script, httplib::DataSink& sink)
    {
        try
        {
            // The pieces always run once. They repeat without end only when repeat is set and
            // there are pieces, so an empty script cannot spin.
            do
            {
                for (const Piece& piece: script.pieces)
                {
                    // Each delay counts from the moment its wait starts, so delays add up: pieces
                    // of 100 and 200 ms come about 100 and 300 ms after the subscription. Pushes
                    // written during a wait do not move `due`.
                    const Clock::time_point due =
                        Clock::now() + std::chrono::milliseconds(piece.delayMs);
                    const Wake wake = waitWritingPushes(connection, sink, &due);
                    if (wake != Wake::Due)
                        return finish(wake, sink);
                    // make() is called at write time, so each repeat of the script gets freshly
                    // made data.
                    if (!write(sink, piece.make ? piece.make() : piece.data))
                        return false;
                }
            } while (script.repeat && !script.pieces.empty());

            if (script.end == StreamEnd::Close)
            {
                const Clock::time_point now = Clock::now();
                // With `due` set to now, the wait writes only the pushes already queued and then
                // returns Due, which is finished as a close.
                const Wake wake = waitWritingPushes(connection, sink, &now);
                return finish(wake == Wake::Due ? Wake::Close : wake, sink);
            }
            // With no `due`, the connection stays open and writes pushes until
            // closeLongConnections (a normal end) or a stop or a lost client (an abort).
            return finish(waitWritingPushes(connection, sink, nullptr), sink);
        }
        catch (const std::exception& e)
        {
            std::fprintf(stderr, "camera-sim: long connection ended: %s\n", e.what());
            return false;
        }
    }

    // Due and Close both end the answer with sink.done(); Abort returns false so httplib drops the
    // connection.
    static bool finish(Wake wake, httplib::DataSink& sink)
    {
        if (wake == Wake::Abort)
            return false;
        sink.done();
        return true;
    }

    static bool write(httplib::DataSink& sink, const std::string& data)
    {
        // An empty chunk would end a chunked answer: write nothing instead.
        return data.empty() || sink.write(data.data(), data.size());
    }

    /**
     * Writes pushed data as it comes until `due` (nullptr: until the connection is to be ended).
     * Pushed data is written before a close takes effect. A client that closed the connection
     * ends the wait as an abort.
     */
    Wake waitWritingPushes(
        LongConnection& connection, httplib::DataSink& sink, const Clock::time_point* due)
    {
        std::unique_lock<std::mutex> lock(m_streamMutex);
        for (;;)
        {
            if (m_stopping)
                return Wake::Abort;
            if (!connection.outbox.empty())
            {
                // The lock is released while writing, so a slow client holds up neither push() nor
                // other connections.
                const std::string data = std::move(connection.outbox.front());
                connection.outbox.pop_front();
                lock.unlock();
                if (!write(sink, data))
                    return Wake::Abort;
                lock.lock();
                continue;
            }
            // Checked after the outbox, so data pushed before a close is still written.
            if (connection.closeRequested)
                return Wake::Close;
            if (due && Clock::now() >= *due)
                return Wake::Due;
            // Only Gone aborts; Unknown keeps the connection open.
            if (loopbackLinkState(m_longPollPort, connection.clientPort) == LinkState::Gone)
                return Wake::Abort;
            // Without any notify, the wait still wakes every kClientCheckMs to look at the client
            // again, or earlier at `due`.
            const Clock::time_point check =
                Clock::now() + std::chrono::milliseconds(CameraSimulator::kClientCheckMs);
            m_streamCv.wait_until(lock, due ? std::min(*due, check) : check);
        }
    }

    mutable std::mutex m_lifecycleMutex; //< start, stop, refusal; taken before the others.
    bool m_started = false;
    std::unique_ptr<Listener> m_http;
    std::unique_ptr<Listener> m_longPoll;
    std::vector<std::unique_ptr<RefusingPort>> m_reservedPorts; //< Held while refusing.
    // Atomic because handler threads read them without the lifecycle lock. They keep the last
    // bound ports after a stop, so the listeners reopen on the same numbers.
    std::atomic<int> m_httpPort{0};
    std::atomic<int> m_longPollPort{0};

    // Guards the four fields below.
    mutable std::mutex m_configMutex;
    std::string m_expectedAuthorization; //< Empty: no authentication.
    std::map<std::string, Answer> m_answers;
    LongPollScript m_script;
    std::function<void(const RecordedRequest&)> m_beforeRecordHook;

    mutable std::mutex m_streamMutex; //< Taken after m_recordMutex when both are held.
    mutable std::condition_variable m_streamCv;
    // Connections are added when their subscription is recorded and removed by httplib's release
    // callback.
    std::list<std::shared_ptr<LongConnection>> m_connections;
    bool m_stopping = false;

    mutable std::mutex m_recordMutex;
    mutable std::condition_variable m_recordCv;
    std::vector<RecordedRequest> m_records;

    // Atomic because endless providers add to it on server threads without a lock.
    std::atomic<unsigned long long> m_endlessBytesWritten{0};
};

// Each public method below only forwards to Impl, which takes its own locks; the default
// destructor destroys Impl, which stops the servers.
CameraSimulator::CameraSimulator(): m_impl(std::make_unique<Impl>()) {}
CameraSimulator::~CameraSimulator() = default;

bool CameraSimulator::start(int httpPort, int longPollPort)
{
    return m_impl->start(httpPort, longPollPort);
}

void CameraSimulator::stop() { m_impl->stop(); }
int CameraSimulator::httpPort() const { return m_impl->httpPort(); }
int CameraSimulator::longPollPort() const { return m_impl->longPollPort(); }

void CameraSimulator::setCredentials(const std::string& login, const std::string& password)
{
    m_impl->setCredentials(login, password);
}

void CameraSimulator::clearCredentials() { m_impl->clearCredentials(); }

void CameraSimulator::setAnswer(const std::string& path, const Answer& answer)
{
    m_impl->setAnswer(path, answer);
}

void CameraSimulator::clearAnswer(const std::string& path) { m_impl->clearAnswer(path); }

void CameraSimulator::setLongPollScript(const LongPollScript& script)
{
    m_impl->setLongPollScript(script);
}

// Has no effect before start(); see Impl::setRefuseConnections.
void CameraSimulator::setRefuseConnections(bool refuse) { m_impl->setRefuseConnections(refuse); }
bool CameraSimulator::isListening() const { return m_impl->isListening(); }
// Only long connections open at the moment of the call receive the data.
void CameraSimulator::push(const std::string& data) { m_impl->push(data); }
void CameraSimulator::closeLongConnections() { m_impl->closeLongConnections(); }
int CameraSimulator::openLongConnections() const { return m_impl->openLongConnections(); }

bool CameraSimulator::waitForLongConnections(int count, int timeoutMs) const
{
    return m_impl->waitForLongConnections(count, timeoutMs);
}

unsigned long long CameraSimulator::endlessBytesWritten() const
{
    return m_impl->endlessBytesWritten();
}

// Returns a copy made under the record lock, so later requests do not change it.
std::vector<RecordedRequest> CameraSimulator::requests() const { return m_impl->requests(); }

std::vector<RecordedRequest> CameraSimulator::requestsTo(const std::string& pathPrefix) const
{
    return m_impl->requestsTo(pathPrefix);
}

void CameraSimulator::clearRequests() { m_impl->clearRequests(); }

// Counts requests whose path starts with the prefix; true once at least `count` of them are
// recorded, false at the time-out.
bool CameraSimulator::waitForRequests(
    const std::string& pathPrefix, size_t count, int timeoutMs) const
{
    return m_impl->waitForRequests(pathPrefix, count, timeoutMs);
}

// The hook runs on server threads, before each request is recorded.
void CameraSimulator::setBeforeRecordHook(std::function<void(const RecordedRequest&)> hook)
{
    m_impl->setBeforeRecordHook(std::move(hook));
}

} // namespace camsim
