#pragma once

// A simulated Brelo camera on 127.0.0.1: the configuration requests on its HTTP port, the long
// connection (POST /SetSubscribe) and the unsubscription on its long-poll port, Basic
// authentication and scripted misbehaviour. Every request it receives is recorded.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace camsim {

/** The answer to a short request. */
struct Answer
{
    int status = 200;
    std::string body;
    std::string contentType = "application/xml";
    int delayMs = 0; //< Answer late: wait this long before answering.
    /**
     * The body never ends: `body` (not empty) is written again and again, without a
     * Content-Length, until the client goes away or the simulator stops.
     */
    bool endless = false;
};

/** One write on the long connection. */
struct Piece
{
    std::string data;
    int delayMs = 0; //< Wait this long before writing it.
    /** When set, called at write time instead of taking `data` (fresh time stamps). */
    std::function<std::string()> make = nullptr;
};

/** Neither framing carries a Content-Length. */
enum class StreamFraming { CloseDelimited, Chunked };
enum class StreamEnd { KeepOpenSilent, Close };

/** What every new POST /SetSubscribe connection receives. */
struct LongPollScript
{
    int status = 200;
    StreamFraming framing = StreamFraming::CloseDelimited;
    std::vector<Piece> pieces;
    /**
     * After the pieces: keep the connection open and silent (until push(),
     * closeLongConnections() or stop()), or close it.
     */
    StreamEnd end = StreamEnd::KeepOpenSilent;
    /** Play the pieces again and again until the connection is ended (needs a piece). */
    bool repeat = false;
};

struct RecordedRequest
{
    std::string method;
    std::string path; //< e.g. "/GetPortConfig/1"
    std::multimap<std::string, std::string> headers; //< As received.
    std::string body;
    int port = 0; //< The simulator port it arrived on.
    int clientPort = 0; //< The port of the client's end of the connection.

    /** The first value of a header, its name compared without letter case; "" when absent. */
    std::string header(const std::string& name) const;
};

/**
 * A loopback port that refuses connections for as long as this lives: bound, never listening,
 * so that no other server on the machine takes it meanwhile. Port 0: a free one.
 */
class RefusingPort
{
public:
    explicit RefusingPort(int port = 0);
    ~RefusingPort();

    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    bool isHeld() const { return m_socket >= 0; }
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};

class CameraSimulator
{
public:
    CameraSimulator();
    ~CameraSimulator(); //< Stops everything and joins every thread.

    CameraSimulator(const CameraSimulator&) = delete;
    CameraSimulator& operator=(const CameraSimulator&) = delete;

    /**
     * Binds 127.0.0.1 on httpPort and longPollPort (0: an ephemeral port each); returns once
     * both listen. False when a port cannot be bound (nothing is left running then).
     */
    bool start(int httpPort = 0, int longPollPort = 0);
    /** Ends every connection and joins every thread; the records are kept. */
    void stop();
    int httpPort() const;
    int longPollPort() const;

    /** Basic authentication: once set, every request with other credentials gets 401. */
    void setCredentials(const std::string& login, const std::string& password);
    /** Accepts every request again, with or without credentials. */
    void clearCredentials();

    /**
     * Answer for a request; `path` is without the channel suffix, e.g. "/GetSmartTripwireConfig",
     * and applies to "<path>/<any channel>" (and to the bare path). Defaults: GetPortConfig
     * answers a document whose longPollingPort is this simulator's long-poll port; the three rule
     * requests answer 404 with an empty body until set; "/SetUnSubscribe" (long-poll port)
     * answers 200 with a small XML body.
     */
    void setAnswer(const std::string& path, const Answer& answer);
    /** Back to the default answer for `path`. */
    void clearAnswer(const std::string& path);
    /** Applies to connections opened from now on. */
    void setLongPollScript(const LongPollScript& script);

    /**
     * true: the listeners on both ports are closed, so connections are refused; open
     * connections, the long ones included, are ended too, as when the camera goes away. The
     * ports stay held meanwhile, so no other server takes them.
     * false: the listeners are opened again on the same ports (see isListening()).
     */
    void setRefuseConnections(bool refuse);
    /** True while both ports accept connections. */
    bool isListening() const;

    /** Writes data to every open long connection now (queued behind a piece being written). */
    void push(const std::string& data);
    /** Ends every open long connection. */
    void closeLongConnections();
    /**
     * Long connections that were answered and not yet ended. A client that closes a connection
     * kept open and silent is noticed within kClientCheckMs; otherwise when a write fails.
     */
    int openLongConnections() const;
    /** Waits until exactly `count` long connections are open (0: until all have ended). */
    bool waitForLongConnections(int count, int timeoutMs) const;

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(const std::string& pathPrefix) const;
    void clearRequests();
    /** Waits until at least `count` requests whose path starts with pathPrefix were received. */
    bool waitForRequests(const std::string& pathPrefix, size_t count, int timeoutMs) const;

    /**
     * For tests of the simulator: runs on the server's thread with each request just before it
     * is recorded, when nothing of it can be seen yet (no record, no count, no answer). It may
     * block to hold the request there; stop() waits for it. nullptr: none.
     */
    void setBeforeRecordHook(std::function<void(const RecordedRequest&)> hook);

    /** Bytes of endless answers written so far, on all connections together. */
    unsigned long long endlessBytesWritten() const;

    /** How often a silent long connection looks whether its client has closed it. */
    static constexpr int kClientCheckMs = 20;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

/**
 * The descriptor of this process's established TCP socket whose own end is 127.0.0.1:localPort
 * and whose peer is at peerPort, or -1: a test finds the end of a client in its own process
 * (with RecordedRequest::clientPort), to look at its options.
 */
int findLoopbackSocket(int localPort, int peerPort);

} // namespace camsim
