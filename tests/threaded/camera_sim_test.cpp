// The camera simulator itself, driven by a plain libcurl client on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "camera_sim.h"
#include "camera_sim_demo.h"
#include "camera_sim_documents.h"
#include "held_step.h"

namespace {

using camsim::CameraSimulator;

// Bounds each wait in LongPollClient and the simulator's wait helpers. kClientTimeoutMs is
// post()'s default limit for a whole transfer.
constexpr int kWaitMs = 5000;
constexpr long kClientTimeoutMs = 5000;
// Waits on a request held in the simulator, and on its answer once released.
constexpr int kHoldWaitMs = 30000;

// What post() gathers: libcurl's result code, the HTTP status (0 unless a response was read), the
// body and the raw header lines.
struct Reply
{
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
};

sockaddr_in loopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

/** Whether a socket without SO_REUSEADDR (as a free port is chosen) can bind 127.0.0.1:port. */
bool canBind(int port)
{
    // The probe is closed right after the attempt, so a successful bind leaves the port free
    // again. A port the simulator still holds makes the bind fail.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopbackAddress(port);
    const bool bound =
        ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return bound;
}

// Write and header callback for libcurl. It appends all size * count bytes to the std::string
// given as user data and returns that count, which tells libcurl the whole piece was taken.
size_t appendText(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

/** One short POST as the plugin makes it: Basic authentication, a body, bounded. */
Reply post(int port, const std::string& path, const std::string& body = "",
    const std::string& credentials = "", long timeoutMs = kClientTimeoutMs)
{
    Reply reply;
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl reads body through this pointer during curl_easy_perform. The parameter outlives
    // that call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // The explicit size sends exactly body.size() bytes instead of measuring up to a terminating
    // zero.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // AnswersConfigurationRequestsAndRecordsThem looks for this value among the recorded headers.
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "camera-sim-test");
    if (!credentials.empty())
    {
        curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    }
    // Limits the whole transfer. LateAnswerOutlastsTheClient passes 200 ms so that the client
    // gives up long before the delayed answer.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendText);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendText);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    reply.code = curl_easy_perform(curl);
    // Read even after a failed transfer. A timeout or a refused connection leaves status at 0, so
    // those tests check code instead.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    return reply;
}

/** A long connection read on its own thread, each write callback kept as one piece. */
class LongPollClient
{
public:
    // The thread starts in the initializer list and captures this. m_thread is the last member
    // declared, so the mutex, condition variable and strings it uses are already built.
    LongPollClient(int port, const std::string& credentials = ""):
        m_thread([this, port, credentials] { run(port, credentials); })
    {
    }

    ~LongPollClient()
    {
        // onProgress() sees the flag on libcurl's next progress call and aborts the transfer. That
        // lets join() return even on a connection the simulator keeps open.
        m_abort = true;
        m_thread.join();
    }

    /** Waits until the received text contains `text`. */
    bool waitFor(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Returns false only when the text has not appeared within kWaitMs. onData() notifies
        // after every append.
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
            [&] { return m_text.find(text) != std::string::npos; });
    }

    /** Waits until the transfer has ended. */
    bool waitForEnd()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // m_ended is set by run() only after curl_easy_perform returns, whatever its result.
        return m_changed.wait_for(
            lock, std::chrono::milliseconds(kWaitMs), [&] { return m_ended; });
    }

    std::string text() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

    std::string headers() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_headers;
    }

    size_t pieces() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pieces;
    }

    CURLcode result() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_result;
    }

private:
    static size_t onData(char* data, size_t size, size_t count, void* self)
    {
        // Each call counts as one piece, so pieces() tells how many separate writes libcurl
        // delivered. The notify comes after the lock is dropped so that waiters can take it at
        // once.
        auto* client = static_cast<LongPollClient*>(self);
        {
            std::lock_guard<std::mutex> lock(client->m_mutex);
            client->m_text.append(data, size * count);
            ++client->m_pieces;
        }
        client->m_changed.notify_all();
        return size * count;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self)
    {
        auto* client = static_cast<LongPollClient*>(self);
        std::lock_guard<std::mutex> lock(client->m_mutex);
        // Headers arrive on the client thread while tests may call headers(), hence the lock.
        client->m_headers.append(data, size * count);
        return size * count;
    }

    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // A nonzero return from the transfer-info callback makes libcurl abort the transfer.
        return static_cast<LongPollClient*>(self)->m_abort ? 1 : 0;
    }

    void run(int port, const std::string& credentials)
    {
        CURL* curl = curl_easy_init();
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/SetSubscribe";
        // No size is set for this body, so libcurl takes its length up to the terminating zero.
        // The string lives on this frame for the whole transfer.
        const std::string body = "<config/>";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        if (!credentials.empty())
            curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.c_str());
        // HTTP/1.1 allows the chunked framing. Ignoring Content-Length makes libcurl read until
        // the server closes the connection, as close-delimited answers need.
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        // Progress calls are off unless NOPROGRESS is 0. Without them m_abort would never be read.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        const CURLcode result = curl_easy_perform(curl);
        curl_easy_cleanup(curl);
        {
            // The result and the end flag are set together under the lock and then notified, so a
            // woken waitForEnd() always finds the final code.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_result = result;
            m_ended = true;
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_text;
    std::string m_headers;
    size_t m_pieces = 0;
    bool m_ended = false;
    CURLcode m_result = CURLE_OK;
    // Atomic because the destructor writes it on the test thread while onProgress() reads it on
    // the client thread.
    std::atomic<bool> m_abort{false};
    std::thread m_thread;
};

/**
 * One request written on a plain socket, so that a test sees at once whether any byte of the
 * answer has come: libcurl would only say so at the end of the transfer.
 */
class RawRequest
{
public:
    RawRequest(int port, const std::string& path)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopbackAddress(port);
        // Content-Length 0 and no body, so the server has the whole request as soon as this text
        // is sent.
        const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Length: 0\r\n\r\n";
        // Stays false if the socket, the connect or a full send fails. MSG_NOSIGNAL keeps a closed
        // peer from raising SIGPIPE.
        m_sent = m_socket >= 0
            && ::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
            && ::send(m_socket, request.data(), request.size(), MSG_NOSIGNAL)
                == static_cast<ssize_t>(request.size());
    }

    ~RawRequest()
    {
        // Closing is the client's end of the connection, which
        // NothingOfARequestIsSeenBeforeItIsRecorded waits for with waitForLongConnections(0).
        if (m_socket >= 0)
            ::close(m_socket);
    }

    RawRequest(const RawRequest&) = delete;
    RawRequest& operator=(const RawRequest&) = delete;

    bool isSent() const { return m_sent; }

    /** Whether the answer's first bytes have come within timeoutMs (0: already). */
    bool answerCame(int timeoutMs) const
    {
        pollfd readable{m_socket, POLLIN, 0};
        // poll() returns 1 once the socket has data or the peer has closed. With a timeout of 0 it
        // only reports what is already there.
        return ::poll(&readable, 1, timeoutMs) == 1;
    }

private:
    int m_socket = -1;
    bool m_sent = false;
};

/**
 * Holds each request that the simulator receives at the point before it is recorded, until
 * released; released at the latest when this ends, so that a failed test leaves no handler held.
 */
class RecordGate
{
public:
    explicit RecordGate(CameraSimulator& sim): m_sim(sim)
    {
        // The hook captures the shared State by value, not this, so a hook call still running on a
        // server thread finds live state. The path is stored before pass() is entered, so
        // heldPath() already holds it when waitUntilHeld() reads it.
        m_sim.setBeforeRecordHook(
            [state = m_state](const camsim::RecordedRequest& request)
            {
                state->setHeldPath(request.path);
                state->step.pass();
            });
    }

    ~RecordGate()
    {
        // Release comes before the hook is removed, so a request held when an ASSERT leaves the
        // test early is still let go.
        release();
        m_sim.setBeforeRecordHook(nullptr);
    }

    RecordGate(const RecordGate&) = delete;
    RecordGate& operator=(const RecordGate&) = delete;

    /** The path of the request held, or "" when none came within kHoldWaitMs. */
    std::string waitUntilHeld()
    {
        // An empty string means no request was held within kHoldWaitMs. Otherwise it returns the
        // path stored by the last request that entered the hook.
        return m_state->step.waitUntilEntered(kHoldWaitMs) ? m_state->heldPath() : "";
    }

    void release() { m_state->step.release(); }

private:
    struct State
    {
        test::HeldStep step;
        std::mutex mutex;
        std::string path;

        void setHeldPath(const std::string& held)
        {
            std::lock_guard<std::mutex> lock(mutex);
            path = held;
        }

        std::string heldPath()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return path;
        }
    };

    CameraSimulator& m_sim;
    // Shared with the hook lambda, whose copy may outlive this gate.
    const std::shared_ptr<State> m_state = std::make_shared<State>();
};

class CameraSimTest: public ::testing::Test
{
protected:
    // A fatal failure here skips the test body. gtest still runs TearDown, which stops the
    // simulator.
    void SetUp() override { ASSERT_TRUE(m_sim.start()); }
    void TearDown() override { m_sim.stop(); }

    // Gives every piece a 30 ms delay. LongAnswerPiecesArriveInBothFramingsAndClose relies on that
    // delay to keep pieces in separate client writes.
    camsim::LongPollScript script(
        camsim::StreamFraming framing, camsim::StreamEnd end, std::vector<std::string> pieces)
    {
        camsim::LongPollScript result;
        result.framing = framing;
        result.end = end;
        for (const std::string& data: pieces)
            result.pieces.push_back({data, /*delayMs*/ 30});
        return result;
    }

    CameraSimulator m_sim;
};

TEST_F(CameraSimTest, AnswersConfigurationRequestsAndRecordsThem)
{
    // The two listeners must differ, because later checks tell requests apart by their recorded
    // port.
    ASSERT_NE(m_sim.httpPort(), m_sim.longPollPort());

    const Reply port = post(m_sim.httpPort(), "/GetPortConfig/1");
    EXPECT_EQ(200, port.status);
    EXPECT_NE(std::string::npos, port.body.find("<longPollingPort type=\"uint32\">"
        + std::to_string(m_sim.longPollPort()) + "</longPollingPort>"));

    EXPECT_EQ(404, post(m_sim.httpPort(), "/GetSmartTripwireConfig/1").status)
        << "rule requests answer 404 until an answer is set";
    const std::string tripwire = camsim::documents::tripwireConfig(
        camsim::documents::sampleLines());
    m_sim.setAnswer("/GetSmartTripwireConfig", {200, tripwire});
    const Reply answered = post(m_sim.httpPort(), "/GetSmartTripwireConfig/2", "rules?");
    EXPECT_EQ(200, answered.status);
    EXPECT_EQ(tripwire, answered.body);
    m_sim.setAnswer("/GetSmartVfdConfig", {500, "broken", "text/plain"});
    EXPECT_EQ(500, post(m_sim.httpPort(), "/GetSmartVfdConfig/1").status);

    const Reply unsubscribed = post(m_sim.longPollPort(), "/SetUnSubscribe/1", "<config/>");
    EXPECT_EQ(200, unsubscribed.status);
    EXPECT_NE(std::string::npos, unsubscribed.body.find("</config>"));

    const auto all = m_sim.requests();
    // Five records: the port query, the two tripwire requests (404, then 200), the VFD request
    // answered 500, and the unsubscription.
    ASSERT_EQ(5u, all.size());
    EXPECT_EQ("/GetPortConfig/1", all[0].path);
    // Both /GetSmartTripwireConfig/1 and /2 are counted, so requestsTo() selects by path prefix
    // here.
    const auto rules = m_sim.requestsTo("/GetSmartTripwireConfig");
    ASSERT_EQ(2u, rules.size());
    EXPECT_EQ("POST", rules[1].method);
    EXPECT_EQ("/GetSmartTripwireConfig/2", rules[1].path);
    EXPECT_EQ("rules?", rules[1].body);
    EXPECT_EQ(m_sim.httpPort(), rules[1].port);
    EXPECT_EQ("camera-sim-test", rules[1].header("user-agent"));
    // The client's own User-Agent is readable by lower-case name, while entries the server library
    // adds itself are not exposed as headers.
    EXPECT_EQ("", rules[1].header("REMOTE_ADDR")) << "httplib's own entries are not headers";
    const auto unsubscriptions = m_sim.requestsTo("/SetUnSubscribe");
    ASSERT_EQ(1u, unsubscriptions.size());
    EXPECT_EQ(m_sim.longPollPort(), unsubscriptions[0].port);
    EXPECT_EQ("<config/>", unsubscriptions[0].body);

    // Clearing affects only the records, not the answers set above.
    m_sim.clearRequests();
    EXPECT_TRUE(m_sim.requests().empty());
}

TEST_F(CameraSimTest, NothingOfARequestIsSeenBeforeItIsRecorded)
{
    const struct
    {
        const char* name;
        bool longPollPort;
        const char* path;
        bool refused; //< For its credentials.
        bool endless;
        int openLongConnections; //< Once answered.
    } cases[] = {
        {"configuration", false, "/GetPortConfig/1", false, false, 0},
        {"refused for its credentials", false, "/GetSmartVfdConfig/1", true, false, 0},
        {"unsubscription", true, "/SetUnSubscribe/1", false, false, 0},
        {"long connection", true, "/SetSubscribe", false, false, 1},
        // Last: its answer runs on until the simulator notices the client's close.
        {"endless answer", false, "/GetSmartTripwireConfig/1", false, true, 0},
    };
    for (const auto& c: cases)
    {
        m_sim.clearRequests();
        // Credentials are needed only for the refused case, so that its request is answered 401.
        // Clearing them keeps earlier cases from leaking into later ones.
        if (c.refused)
            m_sim.setCredentials("admin", "secret");
        else
            m_sim.clearCredentials();
        // This answer keeps writing after its body. endlessBytesWritten() is taken before the hold
        // to show that nothing was written while the request was held.
        if (c.endless)
            m_sim.setAnswer("/GetSmartTripwireConfig", {200, "<a/>", "application/xml", 0, true});
        const unsigned long long endlessBefore = m_sim.endlessBytesWritten();
        {
            RecordGate gate(m_sim);
            RawRequest client(c.longPollPort ? m_sim.longPollPort() : m_sim.httpPort(), c.path);
            ASSERT_TRUE(client.isSent()) << "case: " << c.name;
            // Blocks until the hook holds this request. A different or empty path means the gate
            // caught some other request, or none.
            ASSERT_EQ(c.path, gate.waitUntilHeld()) << "case: " << c.name;

            // While the request is held, there must be no record, no open long connection and no
            // answer byte, since all three come only after the recording point.
            EXPECT_TRUE(m_sim.requests().empty()) << "case: " << c.name;
            EXPECT_EQ(0, m_sim.openLongConnections()) << "case: " << c.name;
            EXPECT_FALSE(client.answerCame(0)) << "case: " << c.name;
            EXPECT_EQ(endlessBefore, m_sim.endlessBytesWritten()) << "case: " << c.name;

            gate.release();
            // Once released, the answer must arrive, and the request is then recorded exactly
            // once.
            ASSERT_TRUE(client.answerCame(kHoldWaitMs)) << "case: " << c.name;
            EXPECT_EQ(1u, m_sim.requestsTo(c.path).size()) << "case: " << c.name;
            EXPECT_EQ(c.openLongConnections, m_sim.openLongConnections()) << "case: " << c.name;
        } //< The client closes its connection.
        // Waits for the simulator to see the client's close, so the next case starts its zero
        // check with no long connection left over.
        ASSERT_TRUE(m_sim.waitForLongConnections(0, kHoldWaitMs)) << "case: " << c.name;
    }
}

TEST_F(CameraSimTest, BasicAuthenticationOnBothPorts)
{
    // From here on every request must carry admin:secret, on both ports.
    m_sim.setCredentials("admin", "secret");
    const struct
    {
        const char* name;
        bool longPollPort;
        const char* path;
        std::string credentials;
        long expected;
    } cases[] = {
        {"no credentials", false, "/GetPortConfig/1", "", 401},
        {"wrong password", false, "/GetPortConfig/1", "admin:Secret", 401},
        {"wrong login", false, "/GetPortConfig/1", "root:secret", 401},
        {"right", false, "/GetPortConfig/1", "admin:secret", 200},
        {"long-poll port, wrong", true, "/SetUnSubscribe/1", "admin:x", 401},
        {"long-poll port, right", true, "/SetUnSubscribe/1", "admin:secret", 200},
    };
    for (const auto& c: cases)
    {
        const int port = c.longPollPort ? m_sim.longPollPort() : m_sim.httpPort();
        const Reply reply = post(port, c.path, "", c.credentials);
        EXPECT_EQ(c.expected, reply.status) << "case: " << c.name;
        if (c.expected == 401)
        {
            // A refusal must also invite Basic authentication through its headers.
            EXPECT_NE(std::string::npos, reply.headers.find("WWW-Authenticate: Basic"))
                << "case: " << c.name;
        }
    }
    EXPECT_EQ(std::size(cases), m_sim.requests().size()) << "refused requests are recorded too";

    // A subscription with wrong credentials gets a 401 answer and ends. It must not count as an
    // open long connection.
    LongPollClient refused(m_sim.longPollPort(), "admin:wrong");
    ASSERT_TRUE(refused.waitForEnd());
    EXPECT_NE(std::string::npos, refused.headers().find(" 401 "));
    EXPECT_EQ(0, m_sim.openLongConnections());

    m_sim.clearCredentials();
    // With the credentials cleared, an unauthenticated request succeeds again.
    EXPECT_EQ(200, post(m_sim.httpPort(), "/GetPortConfig/1").status);
}

TEST_F(CameraSimTest, LateAnswerOutlastsTheClient)
{
    // The answer comes 3000 ms late, far past the 200 ms timeout the client uses below.
    m_sim.setAnswer("/GetSmartPerimeterConfig", {200, "<config/>", "application/xml", 3000});
    const Reply reply = post(m_sim.httpPort(), "/GetSmartPerimeterConfig/1", "", "", 200);
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, reply.code);
    // The server reads the request on its own thread, perhaps only after the client gave up.
    EXPECT_TRUE(m_sim.waitForRequests("/GetSmartPerimeterConfig", 1, kWaitMs))
        << "recorded when it arrives, before the late answer";
    EXPECT_EQ(1u, m_sim.requestsTo("/GetSmartPerimeterConfig").size());
    // stop() cuts the pending answer short instead of waiting it out (TearDown).
}

TEST_F(CameraSimTest, LongAnswerPiecesArriveInBothFramingsAndClose)
{
    // The second and third pieces split one document in the middle of a tag. The client text
    // matches only if all pieces arrive in order and unchanged.
    const std::vector<std::string> pieces = {
        camsim::documents::subscriptionAddress("http://127.0.0.1:9/a"), "<config><part",
        "ial/></config>\n"};
    const struct
    {
        const char* name;
        camsim::StreamFraming framing;
        const char* framingHeader;
    } cases[] = {
        {"close-delimited", camsim::StreamFraming::CloseDelimited, "Connection: close"},
        {"chunked", camsim::StreamFraming::Chunked, "Transfer-Encoding: chunked"},
    };
    for (const auto& c: cases)
    {
        m_sim.setLongPollScript(script(c.framing, camsim::StreamEnd::Close, pieces));
        LongPollClient client(m_sim.longPollPort());
        ASSERT_TRUE(client.waitForEnd()) << "case: " << c.name;
        EXPECT_EQ(CURLE_OK, client.result()) << "case: " << c.name;
        EXPECT_EQ(pieces[0] + pieces[1] + pieces[2], client.text()) << "case: " << c.name;
        EXPECT_GE(client.pieces(), 2u) << "case: " << c.name << ": delayed pieces stay apart";
        EXPECT_NE(std::string::npos, client.headers().find(" 200 ")) << "case: " << c.name;
        EXPECT_NE(std::string::npos, client.headers().find(c.framingHeader))
            << "case: " << c.name;
        // Neither framing may announce a length, because the stream has no fixed end.
        EXPECT_EQ(std::string::npos, client.headers().find("Content-Length"))
            << "case: " << c.name;
    }
    // One subscription is recorded for each framing case.
    EXPECT_EQ(2u, m_sim.requestsTo("/SetSubscribe").size());
    EXPECT_EQ("<config/>", m_sim.requestsTo("/SetSubscribe")[0].body);
}

TEST_F(CameraSimTest, KeptOpenConnectionTakesPushesUntilClosed)
{
    for (auto framing: {camsim::StreamFraming::CloseDelimited, camsim::StreamFraming::Chunked})
    {
        m_sim.setLongPollScript(
            script(framing, camsim::StreamEnd::KeepOpenSilent, {"<config>first</config>"}));
        LongPollClient client(m_sim.longPollPort());
        // The connection must be counted as open before push(), so that the push has a connection
        // to reach.
        ASSERT_TRUE(m_sim.waitForLongConnections(1, kWaitMs));
        ASSERT_TRUE(client.waitFor("first"));

        m_sim.push("<config>pushed</config>");
        ASSERT_TRUE(client.waitFor("pushed"));
        EXPECT_EQ(1, m_sim.openLongConnections()) << "still open after its script";

        m_sim.closeLongConnections();
        ASSERT_TRUE(client.waitForEnd());
        EXPECT_EQ(CURLE_OK, client.result()) << "an orderly end";
        // The scripted piece and the pushed document arrive back to back, with nothing else
        // written between them.
        EXPECT_EQ("<config>first</config><config>pushed</config>", client.text());
        EXPECT_TRUE(m_sim.waitForLongConnections(0, kWaitMs));
        EXPECT_EQ(0, m_sim.openLongConnections());
    }
}

TEST_F(CameraSimTest, SilentConnectionNoticesTheClientClosingIt)
{
    for (auto framing: {camsim::StreamFraming::CloseDelimited, camsim::StreamFraming::Chunked})
    {
        // Clearing first leaves exactly one subscription record to find for this framing.
        m_sim.clearRequests();
        m_sim.setLongPollScript(
            script(framing, camsim::StreamEnd::KeepOpenSilent, {"<config>first</config>"}));
        {
            LongPollClient client(m_sim.longPollPort());
            ASSERT_TRUE(client.waitFor("first"));
            ASSERT_TRUE(m_sim.waitForLongConnections(1, kWaitMs));

            // The client's end of the connection, found in this process by its recorded port.
            const auto subscriptions = m_sim.requestsTo("/SetSubscribe");
            ASSERT_EQ(1u, subscriptions.size());
            EXPECT_GT(subscriptions[0].clientPort, 0);
            // findLoopbackSocket() is asked both ways round, with local port then peer port. Both
            // ends of the connection live in this process.
            EXPECT_GE(camsim::findLoopbackSocket(
                subscriptions[0].clientPort, m_sim.longPollPort()), 0);
            EXPECT_GE(camsim::findLoopbackSocket(
                m_sim.longPollPort(), subscriptions[0].clientPort), 0) << "the simulator's end";
        } //< The client aborts its transfer and closes the connection, which stays silent.
        // The client has aborted and closed. The simulator must drop the silent connection on its
        // own.
        EXPECT_TRUE(m_sim.waitForLongConnections(0, kWaitMs));
    }
    // No socket joins the long-poll port to port 1, so -1 is the result for nothing found.
    EXPECT_EQ(-1, camsim::findLoopbackSocket(m_sim.longPollPort(), 1));
}

TEST_F(CameraSimTest, PushDuringTheScriptAndRepeatedScript)
{
    camsim::LongPollScript repeated;
    repeated.repeat = true;
    // A shared counter lets the generator number each play of the script: 1, then 2, then 3.
    auto made = std::make_shared<int>(0);
    repeated.pieces.push_back(
        {"", 20, [made] { return "<n>" + std::to_string(++*made) + "</n>"; }});
    m_sim.setLongPollScript(repeated);
    LongPollClient client(m_sim.longPollPort());
    ASSERT_TRUE(m_sim.waitForRequests("/SetSubscribe", 1, kWaitMs));
    // Pushed while the script keeps playing, so both go down the same connection.
    m_sim.push("<pushed/>");
    ASSERT_TRUE(client.waitFor("<pushed/>"));
    ASSERT_TRUE(client.waitFor("<n>3</n>")) << "the script plays again and again";
    m_sim.closeLongConnections();
    ASSERT_TRUE(client.waitForEnd());
}

TEST_F(CameraSimTest, RefusesConnectionsAndListensAgainOnTheSamePorts)
{
    m_sim.setLongPollScript(script(
        camsim::StreamFraming::CloseDelimited, camsim::StreamEnd::KeepOpenSilent, {"<a/>"}));
    LongPollClient client(m_sim.longPollPort());
    ASSERT_TRUE(client.waitFor("<a/>"));
    const int httpPort = m_sim.httpPort();
    const int longPollPort = m_sim.longPollPort();

    // Refusing ends the open long connection and stops answering on both ports.
    m_sim.setRefuseConnections(true);
    EXPECT_FALSE(m_sim.isListening());
    ASSERT_TRUE(client.waitForEnd()) << "the camera went away: its long connection ends too";
    EXPECT_EQ(0, m_sim.openLongConnections());
    EXPECT_EQ(CURLE_COULDNT_CONNECT, post(httpPort, "/GetPortConfig/1").code);
    EXPECT_EQ(CURLE_COULDNT_CONNECT, post(longPollPort, "/SetUnSubscribe/1").code);
    // Held while refusing: no other server of the machine answers this camera's clients.
    EXPECT_FALSE(canBind(httpPort));
    EXPECT_FALSE(canBind(longPollPort));

    m_sim.setRefuseConnections(false);
    EXPECT_TRUE(m_sim.isListening());
    // The ports are unchanged after listening again, so a client holding the old address can
    // reconnect.
    EXPECT_EQ(httpPort, m_sim.httpPort());
    EXPECT_EQ(longPollPort, m_sim.longPollPort());
    EXPECT_EQ(200, post(httpPort, "/GetPortConfig/1").status);
    LongPollClient again(longPollPort);
    EXPECT_TRUE(again.waitFor("<a/>"));
}

TEST(CameraSimLifecycle, StopEndsOpenConnectionsAndPendingAnswers)
{
    CameraSimulator sim;
    ASSERT_TRUE(sim.start());
    // A 60000 ms late answer keeps this request pending, so stop() has an answer to cut short.
    sim.setAnswer("/GetPortConfig", {200, "<config/>", "application/xml", 60000});
    LongPollClient stream(sim.longPollPort());
    ASSERT_TRUE(sim.waitForLongConnections(1, kWaitMs));
    Reply late;
    // Runs on its own thread because the answer is held back far longer than the test waits.
    std::thread shortRequest([&] { late = post(sim.httpPort(), "/GetPortConfig/1"); });
    // Ensures the request has reached the simulator before stop(), so a pending answer really
    // exists.
    ASSERT_TRUE(sim.waitForRequests("/GetPortConfig", 1, kWaitMs));

    sim.stop();
    shortRequest.join();
    EXPECT_TRUE(stream.waitForEnd());
    EXPECT_EQ(0, sim.openLongConnections());
    // The two records are the subscription and the pending port query.
    EXPECT_EQ(2u, sim.requests().size()) << "records survive stop()";
    EXPECT_FALSE(sim.isListening());
}

TEST(CameraSimLifecycle, FixedPortsAndAPortInUse)
{
    CameraSimulator first;
    ASSERT_TRUE(first.start());
    CameraSimulator second;
    // Asking for the first simulator's HTTP port must fail while the first still listens on it,
    // and the second must then not be listening.
    EXPECT_FALSE(second.start(first.httpPort(), 0)) << "the port is taken";
    EXPECT_FALSE(second.isListening());

    const int httpPort = first.httpPort();
    const int longPollPort = first.longPollPort();
    first.stop();
    // Once the first has stopped, the second can take exactly the same ports.
    ASSERT_TRUE(second.start(httpPort, longPollPort));
    EXPECT_EQ(httpPort, second.httpPort());
    EXPECT_EQ(longPollPort, second.longPollPort());
}

TEST(CameraSimDemoDriver, PushesTargetListsAlarmsAndFaceMatchesToOpenConnections)
{
    CameraSimulator sim;
    ASSERT_TRUE(sim.start());
    camsim::DemoPlan plan = camsim::builtinDemoPlan();
    // The same loop, faster: a tick every 20 ms, a face match every 200 ms.
    plan.targetListIntervalMs = 20;
    plan.faceMatchIntervalMs = 200;
    // Sets the answers the plan describes, which is why the VFD rule request below is answered
    // 200.
    camsim::applyDemoConfiguration(plan, &sim);
    EXPECT_EQ(200, post(sim.httpPort(), "/GetSmartVfdConfig/1").status);

    camsim::DemoDriver driver(&sim, plan);
    // The driver runs on its own until stop(), pushing to whatever connections are open.
    driver.start();
    {
        LongPollClient client(sim.longPollPort());
        // The alarm status must reach a connection opened after the driver started.
        ASSERT_TRUE(client.waitFor("<alarmStatusInfo>")) << "a new connection learns the alarms";
        ASSERT_TRUE(client.waitFor("<smartType>PEA</smartType>"));
        ASSERT_TRUE(client.waitFor("<smartType>VFD_MATCH</smartType>"));
        // A face match carries its picture as base64 text in sourceBase64Data.
        EXPECT_NE(std::string::npos, client.text().find("<sourceBase64Data>/9j/"));
    }
    // The client's block has ended, so its connection is closed before the driver and then the
    // simulator are stopped.
    driver.stop();
    sim.stop();
}

} // namespace
