#include "Network/subscriber.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include <curl/curl.h>

#include "Network/netUtils.h"
#include "Network/xml_reading.h"
#include "camera_constants.h"
#include "log.h"
#include "log_timestamp.h"

namespace nx::vms_server_plugins::analytics::Vigrel {

namespace {

const std::string kGetPortPath = "/GetPortConfig";
const std::string kGetTripwirePath = "/GetSmartTripwireConfig";
const std::string kGetPerimeterPath = "/GetSmartPerimeterConfig";
const std::string kGetSmartVfdConfigPath = "/GetSmartVfdConfig";
const std::string kUnSubscribePath = "/SetUnSubscribe";
const std::string kSubscribePath = "/SetSubscribe";
const std::string kUserAgent = "Brelo-Vigrel-Plugin";

const std::string kSubscribeRequestBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config version=\"1.7\" xmlns=\"" + kCameraApiNamespace + "\">\n"
    "    <subscribeFlag>BASE_SUBSCRIBE</subscribeFlag>\n"
    "    <subscribeList>\n"
    "        <item>\n"
    "            <smartType>PEA</smartType>\n"
    "            <subscribeRelation>ALARM_FEATURE</subscribeRelation>\n"
    "        </item>\n"
    "        <item>\n"
    "            <smartType>VFD</smartType>\n"
    "            <subscribeRelation>ALARM_FEATURE</subscribeRelation>\n"
    "        </item>\n"
    "        <item>\n"
    "            <smartType>VFD_MATCH</smartType>\n"
    "            <subscribeRelation>ALARM_FEATURE</subscribeRelation>\n"
    "        </item>\n"
    "    </subscribeList>\n"
    "    <generalSubscribe>\n"
    "        <subscribeRelation>trajectory</subscribeRelation>\n"
    "    </generalSubscribe>\n"
    "</config>\n";

const std::string kShortContentType = "Content-Type:text/plain; charset=utf-8";
const char* const kLongHeaders[] = {
    "Content-Type: application/xml",
    "Connection: keep-alive",
    "Keep-Alive: 300",
};

// TCP keep-alive of the long connection: the only way a silent peer is found.
constexpr long kKeepAliveIdleSec = 60;
constexpr long kKeepAliveIntervalSec = 30;
constexpr int kKeepAliveProbeCount = 3;

constexpr std::string_view kDocumentDelimiter = "</config>";
constexpr netUtils::SearchKey kDocumentDelimiterKey{kDocumentDelimiter, 'f'};

// The keywords of the dispatch.
constexpr netUtils::SearchKey kServerAddressKeyword{"/serverAddress>", 'A'};
constexpr netUtils::SearchKey kTargetListKeyword{"targetType", 'T'};
constexpr netUtils::SearchKey kFaceDetectionKeyword{"VFD</smartType>", 'V'};
constexpr netUtils::SearchKey kFaceMatchKeyword{"VFD_MATCH</smartType>", 'V'};
constexpr netUtils::SearchKey kAlarmStatusKeyword{"alarmStatus", 'S'};
constexpr netUtils::SearchKey kPerimeterRuleKeyword{"perimeterRule", 'R'};
constexpr netUtils::SearchKey kTripwireRuleKeyword{"tripwireRule", 'R'};
constexpr netUtils::SearchKey kVfdRuleKeyword{"vfdRule", 'R'};

bool contains(std::string_view text, const netUtils::SearchKey& keyword)
{
    return netUtils::findKey(text, keyword) != std::string_view::npos;
}

// A buffer that a large document made grow beyond this is given back once it is nearly empty.
constexpr size_t kUsualBufferCapacity = 1024 * 1024;
constexpr size_t kNearlyEmptyBufferBytes = 64 * 1024;

// Failures 1..kBackoffDoublings wait base, 2 x base, ...; later ones wait the cap.
constexpr int kBackoffDoublings = 5;
constexpr int kErrorReportEvery = 5;

std::mutex& timingForTestsMutex()
{
    static std::mutex mutex;
    return mutex;
}

SubscriberTiming& timingForNewSubscribersStorage()
{
    static SubscriberTiming timing;
    return timing;
}

/** Set by tests only: run() then fails as it does when no thread can be had. */
std::atomic<bool>& workerStartFailsForTests()
{
    static std::atomic<bool> fails{false};
    return fails;
}

/** The address inside a CDATA section: a "]]>" in it is split over two adjacent sections. */
std::string cdataContent(const std::string& text)
{
    static const std::string kCdataEnd = "]]>";
    static const std::string kSplitCdataEnd = "]]]]><![CDATA[>";
    std::string result;
    size_t from = 0;
    for (size_t found = text.find(kCdataEnd); found != std::string::npos;
        found = text.find(kCdataEnd, from))
    {
        result.append(text, from, found - from).append(kSplitCdataEnd);
        from = found + kCdataEnd.size();
    }
    return result.append(text, from, std::string::npos);
}

/** How many bytes at the end of `text` may begin a delimiter that the next piece completes. */
size_t delimiterStartAtEnd(const std::string& text)
{
    for (size_t n = std::min(text.size(), kDocumentDelimiter.size() - 1); n > 0; --n)
    {
        if (text.compare(text.size() - n, n, kDocumentDelimiter, 0, n) == 0)
            return n;
    }
    return 0;
}

std::string basicCredentials(const std::string& login, const std::string& password)
{
    return login + ":" + password;
}

bool isSuccessStatus(long status)
{
    return status >= 200 && status <= 299;
}

/** The code of an HTTP status line ("HTTP/1.1 401 Unauthorized"); -1 for any other line. */
int statusOfStatusLine(const char* line, size_t size)
{
    static const char kPrefix[] = "HTTP/";
    const size_t prefixSize = sizeof kPrefix - 1;
    if (size < prefixSize || std::memcmp(line, kPrefix, prefixSize) != 0)
        return -1;
    const char* const end = line + size;
    const char* digit = std::find(line + prefixSize, end, ' ');
    int status = 0;
    for (int i = 0; i < 3; ++i)
    {
        if (digit == end || ++digit == end || *digit < '0' || *digit > '9')
            return -1;
        status = status * 10 + (*digit - '0');
    }
    return status;
}

/**
 * libcurl sets the keep-alive probe count itself only from 8.9 on: the long connection's socket
 * gets it here on every version.
 */
int setKeepAliveProbeCount(void* /*unused*/, curl_socket_t socket, curlsocktype purpose)
{
    if (purpose == CURLSOCKTYPE_IPCXN)
    {
        const int probes = kKeepAliveProbeCount;
        ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    }
    return CURL_SOCKOPT_OK;
}

/** Opens the transfer's socket as libcurl would, and keeps why it could not for lack of them. */
curl_socket_t openSocket(void* socketErrno, curlsocktype /*purpose*/, curl_sockaddr* address)
{
    const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
    const bool noDescriptor = socket == CURL_SOCKET_BAD && (errno == EMFILE || errno == ENFILE);
    // The last attempt counts: one address may still get a socket after another did not.
    *static_cast<int*>(socketErrno) = noDescriptor ? errno : 0;
    return socket;
}

/**
 * A libcurl handle and its header list for one request; finish() frees both, in this order.
 * Every handle is set up here for a multi-threaded host: no signals (libcurl would otherwise
 * install a SIGPIPE handler around every call), and its own socket opening, so that a lack of
 * descriptors is reported as that. It talks to the camera directly: a proxy that the server's
 * environment names (http_proxy, ALL_PROXY, ...) would get the camera's credentials.
 */
struct CurlRequest
{
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    int socketErrno = 0; //< Set when a socket could not be opened for lack of descriptors.

    CurlRequest(): handle(curl_easy_init())
    {
        if (!handle)
            return;
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_PROXY, ""); //< "": no proxy, whatever the environment.
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &socketErrno);
    }

    CurlRequest(const CurlRequest&) = delete;
    CurlRequest& operator=(const CurlRequest&) = delete;

    /** libcurl's text for a failed transfer, unless a socket could not be opened at all. */
    std::string failureReason(CURLcode result) const
    {
        if (socketErrno != 0 && result == CURLE_COULDNT_CONNECT)
            return std::string("cannot open a socket: ") + std::strerror(socketErrno);
        return curl_easy_strerror(result);
    }

    void finish()
    {
        curl_slist_free_all(headers);
        headers = nullptr;
        if (handle)
            curl_easy_cleanup(handle);
        handle = nullptr;
    }

    ~CurlRequest() { finish(); }
};

/** What a short request's write callback fills. */
struct ShortAnswer
{
    std::string& body;
    bool overLimit = false; //< Set when the answer would have grown beyond the limit.
};

} // namespace

/**
 * One transfer of the worker, run on a multi handle of its own so that stop() can end it at once
 * (curl_multi_wakeup) instead of waiting for the next data or a time-out. While it exists the
 * subscriber's m_transfer names it, under m_transferMutex, so stop() never wakes a freed handle.
 */
class Subscriber::WorkerTransfer
{
public:
    WorkerTransfer(Subscriber& owner, CURL* easy):
        m_owner(owner),
        m_easy(easy),
        m_pollMs(static_cast<int>(owner.m_timing.transferPoll.count()))
    {
        m_multi = curl_multi_init();
        if (m_multi && curl_multi_add_handle(m_multi, m_easy) != CURLM_OK)
        {
            curl_multi_cleanup(m_multi);
            m_multi = nullptr;
        }
        std::lock_guard<std::mutex> lock(m_owner.m_transferMutex);
        m_owner.m_transfer = this;
    }

    ~WorkerTransfer()
    {
        {
            std::lock_guard<std::mutex> lock(m_owner.m_transferMutex);
            m_owner.m_transfer = nullptr;
        }
        if (m_multi)
        {
            curl_multi_remove_handle(m_multi, m_easy);
            curl_multi_cleanup(m_multi);
        }
    }

    WorkerTransfer(const WorkerTransfer&) = delete;
    WorkerTransfer& operator=(const WorkerTransfer&) = delete;

    /** The transfer's result, or none when the subscriber was stopped before it ended. */
    std::optional<CURLcode> perform()
    {
        if (!m_multi) //< No multi handle to be had: the transfer cannot be woken.
            return curl_easy_perform(m_easy);
        for (;;)
        {
            // Also before the first step: a stop() that came before this transfer existed.
            if (!m_owner.m_running)
                return std::nullopt;
            int active = 0;
            CURLMcode code = curl_multi_perform(m_multi, &active);
            if (code == CURLM_OK && active == 0)
                return result();
            if (code == CURLM_OK)
                code = curl_multi_poll(m_multi, nullptr, 0, m_pollMs, nullptr);
            if (code != CURLM_OK)
                return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
        }
    }

    /** Called by stop() under m_transferMutex; a wake-up before the next wait is kept. */
    void wake()
    {
        if (m_multi)
            curl_multi_wakeup(m_multi);
    }

private:
    CURLcode result()
    {
        int queued = 0;
        while (const CURLMsg* message = curl_multi_info_read(m_multi, &queued))
        {
            if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy)
                return message->data.result;
        }
        return CURLE_FAILED_INIT;
    }

    Subscriber& m_owner;
    CURL* const m_easy;
    const int m_pollMs;
    CURLM* m_multi = nullptr;
};

std::once_flag Subscriber::m_curlInitFlag;

Subscriber::Subscriber():
    m_timing(timingForNewSubscribers())
{
    m_lostNotifyIntervalSec = m_timing.lostNoticeInitialSec;
    std::call_once(m_curlInitFlag, []() { curl_global_init(CURL_GLOBAL_ALL); });
}

Subscriber::~Subscriber()
{
    stop();
}

void Subscriber::setTimingForTests(const SubscriberTiming& timing)
{
    std::lock_guard<std::mutex> lock(timingForTestsMutex());
    timingForNewSubscribersStorage() = timing;
}

SubscriberTiming Subscriber::timingForNewSubscribers()
{
    std::lock_guard<std::mutex> lock(timingForTestsMutex());
    return timingForNewSubscribersStorage();
}

void Subscriber::setWorkerStartFailsForTests(bool fails)
{
    workerStartFailsForTests() = fails;
}

template<typename Callback, typename... Args>
void Subscriber::deliver(const Callback& callback, const Args&... args)
{
    if (!callback)
        return;
    try
    {
        callback(args...);
    }
    catch (const std::exception& e)
    {
        VIGREL_LOG(m_host, std::string("Callback failed: ") + e.what());
    }
    catch (...)
    {
        VIGREL_LOG(m_host, "Callback failed: unknown exception.");
    }
}

void Subscriber::init(const std::string& /*deviceId*/, const std::string& url,
    int channelNumber, const std::string& login, const std::string& password)
{
    m_channel = channelNumber + 1;
    m_login = login;
    m_password = password;

    int port = 80;
    netUtils::parseUrl(url, m_host, port);
    m_shortPort = port;

    VIGREL_LOG(m_host, "Device URL: " + netUtils::maskUrlPassword(url)
        + ", shortPort(HTTP): " + std::to_string(m_shortPort));
    updateState(ConnectionState::Initializing, "Initializing...");
}

void Subscriber::updateState(ConnectionState state, const std::string& detail)
{
    VIGREL_DEBUG_LOG(m_host, "State -> " + std::to_string(static_cast<int>(state))
        + (detail.empty() ? std::string() : "  " + detail));
}

// Short requests.

bool Subscriber::curlPost(const std::string& path, int port, const std::string& body,
    std::string& response, bool endsOnStop)
{
    response.clear();
    const std::string url = "http://" + m_host + ":" + std::to_string(port) + path + "/"
        + std::to_string(m_channel);
    const std::string credentials = basicCredentials(m_login, m_password);

    CurlRequest request;
    if (!request.handle)
        return false;
    request.headers = curl_slist_append(nullptr, kShortContentType.c_str());

    CURL* const curl = request.handle;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, request.headers);
    ShortAnswer answer{response};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Subscriber::writeShortCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_timing.shortConnectTimeoutSec);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, m_timing.shortTotalTimeoutSec);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HEADER, 0L);

    std::optional<CURLcode> result;
    if (endsOnStop)
        result = WorkerTransfer(*this, curl).perform();
    else
        result = curl_easy_perform(curl);
    long status = 0;
    if (result == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    request.finish();

    // Only a 2xx answer is the document asked for, whatever its body holds.
    if (result == CURLE_OK && isSuccessStatus(status))
    {
        VIGREL_LOG(m_host, "POST " + path + " send, response length: "
            + std::to_string(response.size()));
        return true;
    }
    const std::string reason = !result ? std::string("ended by stop")
        : answer.overLimit ? "answer over " + std::to_string(kMaxAnswerBytes) + " bytes"
        : *result != CURLE_OK ? request.failureReason(*result)
        : "HTTP " + std::to_string(status);
    VIGREL_LOG(m_host, "POST " + path + " failed: " + reason + ", URL: " + url);
    return false;
}

size_t Subscriber::writeShortCallback(char* data, size_t size, size_t count, void* answer)
{
    const size_t bytes = size * count;
    auto* const shortAnswer = static_cast<ShortAnswer*>(answer);
    // Whatever is at the camera's address may answer without end: it is not kept.
    if (bytes > kMaxAnswerBytes - shortAnswer->body.size())
    {
        shortAnswer->overLimit = true;
        return 0;
    }
    try
    {
        shortAnswer->body.append(data, bytes);
        return bytes;
    }
    catch (...) //< std::bad_alloc: 0 makes libcurl end the transfer with a write error.
    {
        return 0;
    }
}

bool Subscriber::getPortConfig()
{
    std::string response;
    if (!curlPost(kGetPortPath, m_shortPort, "", response, /*endsOnStop*/ true))
        return false;
    // Parsed outside m_addressMutex: stop()'s unsubscription takes it, whatever the answer costs.
    int port = m_longPort; //< Stays as it was when the answer has no port element.
    if (m_onPortAnswerParseForTests)
        m_onPortAnswerParseForTests();
    const bool parsed = netUtils::parsePortConfig(response, port);
    std::lock_guard<std::mutex> lock(m_addressMutex);
    m_longPort = port;
    return parsed;
}

template<typename Record>
bool Subscriber::fetchConfig(const std::string& path,
    bool (*parse)(const std::string&, Record&),
    const std::function<void(const Record&)>& callback, const char* failureLine)
{
    std::string response;
    if (!curlPost(path, m_shortPort, "", response, /*endsOnStop*/ true))
        return false;
    Record config{};
    if (!parse(response, config))
    {
        VIGREL_LOG(m_host, failureLine);
        return false;
    }
    deliver(callback, config);
    return true;
}

bool Subscriber::getTripwireConfig()
{
    return fetchConfig(kGetTripwirePath, &netUtils::parseTripwireConfig, m_onTripwireConfig,
        "Failed to parse tripwire config.");
}

bool Subscriber::getPerimeterConfig()
{
    return fetchConfig(kGetPerimeterPath, &netUtils::parsePerimeterConfig, m_onPerimeterConfig,
        "Failed to parse perimeter config.");
}

bool Subscriber::getSmartVfdConfig()
{
    return fetchConfig(kGetSmartVfdConfigPath, &netUtils::parseSmartVfdConfig,
        m_onSmartVfdConfig, "Failed to parse VFD config.");
}

bool Subscriber::unSubscribe()
{
    std::string address;
    int longPort = 0;
    {
        std::lock_guard<std::mutex> lock(m_addressMutex);
        address = m_serverAddress;
        longPort = m_longPort;
    }
    const std::string body =
        kUnsubscribeRequestBodyPrefix + cdataContent(address) + kUnsubscribeRequestBodySuffix;

    std::string response;
    const bool sent = curlPost(kUnSubscribePath, longPort, body, response, /*endsOnStop*/ false);
    if (sent)
        VIGREL_LOG(m_host, "Unsubscribed send.");
    return sent;
}

// The long connection.

bool Subscriber::subscribeAndProcessEvents()
{
    CurlRequest request;
    if (!request.handle)
        return false;
    const std::string url =
        "http://" + m_host + ":" + std::to_string(m_longPort) + kSubscribePath;
    const std::string credentials = basicCredentials(m_login, m_password);

    CURL* const curl = request.handle;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kSubscribeRequestBody.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(kSubscribeRequestBody.size()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_timing.longConnectTimeoutSec);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSec);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSec);
#if LIBCURL_VERSION_NUM >= 0x080900
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPCNT, static_cast<long>(kKeepAliveProbeCount));
#endif
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &setKeepAliveProbeCount);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Subscriber::writeLongCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Subscriber::writeLongHeaderCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 0L);
    for (const char* header: kLongHeaders)
        request.headers = curl_slist_append(request.headers, header);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, request.headers);

    updateState(ConnectionState::Subscribed, "Subscribed successfully");
    m_messageBuffer.clear();
    m_frameSearchFrom = 0;
    m_longAnswerStatus = 0;

    const std::optional<CURLcode> result = WorkerTransfer(*this, curl).perform();
    request.finish();

    if (!m_running || !result)
        return true;

    if (m_longAnswerStatus >= 200 && !isSuccessStatus(m_longAnswerStatus))
    {
        VIGREL_LOG(m_host, "Subscription refused: HTTP " + std::to_string(m_longAnswerStatus));
        updateState(ConnectionState::Reconnecting, "Reconnecting...");
        return false;
    }

    std::string message = "Subscription connection closed: " + request.failureReason(*result);
    if (m_dataReceived)
    {
        const auto silentSec = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - m_lastDataSteadyTime).count();
        message += ". Last data received at " + logTimestamp(m_lastDataTime)
            + ", silent for " + std::to_string(silentSec) + " s.";
    }
    else
    {
        message += ". No data received yet.";
    }
    VIGREL_LOG(m_host, message);
    updateState(ConnectionState::Reconnecting, "Reconnecting...");
    return false;
}

size_t Subscriber::writeLongCallback(char* data, size_t size, size_t count, void* owner)
{
    auto* const subscriber = static_cast<Subscriber*>(owner);
    try
    {
        return subscriber->takeStreamData(data, size * count);
    }
    catch (...) //< The buffer could not grow (std::bad_alloc): end this connection.
    {
        subscriber->m_messageBuffer.clear();
        subscriber->m_messageBuffer.shrink_to_fit();
        subscriber->m_frameSearchFrom = 0;
        try
        {
            VIGREL_LOG(subscriber->m_host, "Message buffer cannot grow, connection ended.");
        }
        catch (...)
        {
        }
        return 0;
    }
}

size_t Subscriber::writeLongHeaderCallback(char* data, size_t size, size_t count, void* owner)
{
    const size_t bytes = size * count;
    const int status = statusOfStatusLine(data, bytes);
    if (status < 0)
        return bytes;
    static_cast<Subscriber*>(owner)->m_longAnswerStatus = status;
    // Any final answer but a 2xx one is a refusal, not the stream: end it before its body.
    return status >= 200 && !isSuccessStatus(status) ? 0 : bytes;
}

size_t Subscriber::takeStreamData(const char* data, size_t size)
{
    if (!m_running)
        return 0;
    if (size == 0)
        return 0;

    m_lastDataTime = std::chrono::system_clock::now();
    m_lastDataSteadyTime = std::chrono::steady_clock::now();
    m_dataReceived = true;
    if (m_retryCount != 0)
    {
        m_retryCount = 0;
        VIGREL_LOG(m_host, "Subscription recovered, retry counter reset to 0.");
    }
    if (m_longConnectionLost)
    {
        m_longConnectionLost = false;
        m_lostNotifyIntervalSec = m_timing.lostNoticeInitialSec;
        VIGREL_LOG(m_host, "Connection recovered, long-connection loss flag cleared.");
    }

    m_messageBuffer.append(data, size);
    // The complete documents go out first: the limit applies to the unfinished rest only.
    cutDocuments();
    if (m_messageBuffer.size() > m_messageBufferLimit)
    {
        VIGREL_LOG(m_host, "Message buffer overflow, cleared.");
        // The start of a delimiter stays, so that the next document is cut where it begins.
        m_messageBuffer.erase(0, m_messageBuffer.size() - delimiterStartAtEnd(m_messageBuffer));
        m_frameSearchFrom = 0;
    }
    if (m_messageBuffer.capacity() > kUsualBufferCapacity
        && m_messageBuffer.size() <= kNearlyEmptyBufferBytes)
    {
        m_messageBuffer.shrink_to_fit();
    }
    return size;
}

void Subscriber::cutDocuments()
{
    size_t documentStart = 0;
    size_t searchFrom = m_frameSearchFrom;
    for (;;)
    {
        const size_t found = netUtils::findKey(m_messageBuffer, kDocumentDelimiterKey, searchFrom);
        if (found == std::string::npos)
            break;
        const size_t documentEnd = found + kDocumentDelimiter.size();
        if (m_onDocumentForTests)
            m_onDocumentForTests(m_messageBuffer.substr(documentStart, documentEnd - documentStart));
        // The document is handled where it stands; the filter may rewrite it there.
        processMessage(&m_messageBuffer[documentStart], documentEnd - documentStart);
        documentStart = documentEnd;
        searchFrom = documentEnd;
    }
    m_messageBuffer.erase(0, documentStart);

    // A delimiter may straddle this piece and the next: its first bytes are rescanned.
    const size_t overlap = kDocumentDelimiter.size() - 1;
    m_frameSearchFrom = m_messageBuffer.size() > overlap ? m_messageBuffer.size() - overlap : 0;
}

void Subscriber::processMessage(char* message, size_t size)
{
    try
    {
        std::string spare; //< Used only where short image payloads make the document longer.
        const std::string_view filtered = netUtils::filterBase64NodesInPlace(message, size, spare);
        const int channel = m_channel;
        // Every parser below reads the same text: it is parsed once, by the first that needs it.
        if (!m_parser)
        {
            m_parser = std::make_unique<tinyxml2::XMLDocument>(/*processEntities*/ true,
                tinyxml2::PRESERVE_WHITESPACE);
        }
        netUtils::xml::Document document(filtered, *m_parser);

        if (contains(filtered, kServerAddressKeyword))
        {
            std::string address = netUtils::parseSubscriptionAddress(filtered);
            if (!address.empty())
            {
                VIGREL_LOG(m_host, "Server address updated: " + escapeForLog(address));
                // Swapped, not copied, under the lock; the old address is freed after it.
                std::lock_guard<std::mutex> lock(m_addressMutex);
                m_serverAddress.swap(address);
            }
        }
        if (contains(filtered, kTargetListKeyword))
        {
            PEAResult result{};
            // The text is kept only for the diagnostic line that shows it.
            if (netUtils::parsePEATrajectoryData(channel, document, result, ini().enableOutput))
                deliver(m_onPEAResult, result);
        }
        if (contains(filtered, kFaceDetectionKeyword))
        {
            VfdDetectEvent event{};
            if (netUtils::parseVfdDetectEvent(channel, document, event))
                deliver(m_onVfdDetectEvent, event);
        }
        if (contains(filtered, kFaceMatchKeyword))
        {
            VfdMatchEvent event{};
            if (netUtils::parseVfdMatchEvent(channel, document, event))
                deliver(m_onVfdMatchEvent, event);
        }
        if (contains(filtered, kAlarmStatusKeyword))
        {
            AlarmStatus status{};
            if (netUtils::parseAlarmStatus(channel, document, status))
                deliver(m_onAlarmStatus, status);
        }
        if (contains(filtered, kPerimeterRuleKeyword) || contains(filtered, kTripwireRuleKeyword))
        {
            TripwireConfig tripwire{};
            PerimeterConfig perimeter{};
            if (netUtils::parsePEAConfigChange(channel, document, tripwire, perimeter))
            {
                deliver(m_onTripwireConfig, tripwire);
                deliver(m_onPerimeterConfig, perimeter);
            }
        }
        if (contains(filtered, kVfdRuleKeyword))
        {
            SmartVfdConfig config{};
            if (netUtils::parseVfdConfigChange(channel, document, config))
                deliver(m_onSmartVfdConfig, config);
        }
        // Its copy of the text would keep a long text's size, and its pools a large tree's.
        if (filtered.size() > kUsualBufferCapacity || document.nodesAtMost() > kMostNodesKept)
            m_parser.reset();
    }
    catch (const std::exception& e) //< Out of memory while parsing: drop this document only.
    {
        m_parser.reset();
        VIGREL_LOG(m_host, std::string("Document dropped: ") + e.what());
    }
}

// The worker.

bool Subscriber::run()
{
    if (m_running)
    {
        VIGREL_LOG(m_host, "Subscriber is already running.");
        return true;
    }
    VIGREL_LOG(m_host, "Starting subscription to " + m_host);

    // The worker may stop() from a callback, which touches m_worker: it waits until the
    // assignment below is complete, and so sees the run state set after it.
    std::promise<void> assigned;
    try
    {
        if (workerStartFailsForTests())
        {
            // What std::thread throws when the system has no thread left.
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        m_worker = std::thread(
            [self = shared_from_this(), ready = assigned.get_future()]() mutable
            {
                ready.wait();
                Subscriber* const subscriber = self.get();
                subscriber->workerThread(std::move(self));
            });
    }
    catch (const std::system_error& e) //< No thread left: nothing runs, nothing to unsubscribe.
    {
        VIGREL_LOG(m_host, std::string("Worker thread cannot be started: ") + e.what());
        return false;
    }
    m_running = true;
    m_retryCount = 0;
    m_workerExited = false;
    assigned.set_value();
    return true;
}

void Subscriber::workerThread(std::shared_ptr<Subscriber> self)
{
    while (m_running)
    {
        try
        {
            runCycle();
        }
        catch (const std::exception& e) //< Out of memory: count it as a failed cycle.
        {
            handleError(std::string("Unexpected failure: ") + e.what());
        }
    }
    {
        // Announced under the lock, while `self` still keeps the mutex and the condition alive.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_workerExited = true;
        m_waitChanged.notify_all();
    }
    // May destroy the subscriber, when stop() left this worker behind: nothing of it is touched
    // after this.
    self.reset();
}

void Subscriber::runCycle()
{
    // After every request: a stop() that came meanwhile ends the cycle, so no subscription is
    // made (or failure counted) for an owner that has gone.
    updateState(ConnectionState::GettingPortConfig, "Getting port config");
    const bool port = getPortConfig();
    if (!m_running)
        return;
    if (!port)
    {
        notifyIfBothLost();
        handleError("Failed to get port config");
        return;
    }

    updateState(ConnectionState::GettingTripwireConfig, "Getting tripwire config");
    const bool tripwire = getTripwireConfig();
    if (!m_running)
        return;
    updateState(ConnectionState::GettingPerimeterConfig, "Getting perimeter config");
    const bool perimeter = getPerimeterConfig();
    if (!m_running)
        return;
    updateState(ConnectionState::GettingVfdConfig, "Getting VFD config");
    const bool faceDetection = getSmartVfdConfig();
    if (!m_running)
        return;

    if (!faceDetection && !(tripwire && perimeter))
    {
        handleError("Neither PEA nor VFD mode available");
        return;
    }

    updateState(ConnectionState::Subscribing, "Subscribing...");
    if (subscribeAndProcessEvents())
        return;
    if (!m_longConnectionLost)
    {
        m_longConnectionLost = true;
        m_longLostTime = std::chrono::steady_clock::now();
        m_lastLostNotifyTime = {};
        m_lostNotifyIntervalSec = m_timing.lostNoticeInitialSec;
    }
    handleError("Subscription connection closed");
}

void Subscriber::handleError(const std::string& reason)
{
    const int failures = ++m_retryCount;
    const std::chrono::milliseconds delay = failures <= kBackoffDoublings
        ? m_timing.backoffBase * (1L << (failures - 1))
        : m_timing.backoffCap;

    VIGREL_LOG(m_host, "Error: " + reason + ". Retry count: " + std::to_string(failures)
        + ", retrying in " + std::to_string(delay.count()) + " ms");
    if (failures % kErrorReportEvery == 0)
        deliver(m_onError, m_host + " wrong in subscription.");

    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_waitChanged.wait_for(lock, delay, [this]() { return !m_running; });
}

void Subscriber::notifyIfBothLost()
{
    if (!m_longConnectionLost)
        return;

    const bool noticeGiven = m_lastLostNotifyTime != std::chrono::steady_clock::time_point{};
    const auto deadline = (noticeGiven ? m_lastLostNotifyTime : m_longLostTime)
        + m_lostNotifyIntervalSec * m_timing.lostNoticeSecond;
    const auto now = std::chrono::steady_clock::now();
    if (now < deadline)
        return;

    m_lastLostNotifyTime = now;
    deliver(m_onError, m_host + ":" + std::to_string(m_shortPort)
        + " cannot access. Wait for some time or Reset device.");
    VIGREL_LOG(m_host, "Both short and long connections lost, notifying (elapsed interval: "
        + std::to_string(m_lostNotifyIntervalSec) + " s).");
    m_lostNotifyIntervalSec = std::min(m_lostNotifyIntervalSec * 2, m_timing.lostNoticeMaxSec);
}

void Subscriber::stop()
{
    if (!m_running.exchange(false))
        return;
    {
        // Under the lock: a back-off that has just tested m_running is waiting by now.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_waitChanged.notify_all();
    }
    VIGREL_LOG(m_host, "Stopping subscription...");
    unSubscribe();
    endWorkerTransfer();

    if (m_worker.joinable() && m_worker.get_id() == std::this_thread::get_id())
    {
        m_worker.detach(); //< Called from a callback: the worker leaves when it returns.
    }
    else
    {
        if (waitForWorkerExit())
        {
            if (m_worker.joinable())
                m_worker.join();
        }
        else if (m_worker.joinable())
        {
            m_worker.detach();
            VIGREL_LOG(m_host, "Worker thread still busy (stuck in network read), detached; "
                "it will exit on its own.");
        }
    }
    updateState(ConnectionState::Stopped, "Stopped");
}

void Subscriber::endWorkerTransfer()
{
    std::lock_guard<std::mutex> lock(m_transferMutex);
    if (m_transfer)
        m_transfer->wake();
}

bool Subscriber::waitForWorkerExit()
{
    std::unique_lock<std::mutex> lock(m_waitMutex);
    return m_waitChanged.wait_for(
        lock, m_timing.stopWait, [this]() { return m_workerExited.load(); });
}

} // namespace nx::vms_server_plugins::analytics::Vigrel
