// The worker cycle against the simulated camera: requests as the camera receives them, the
// configurations of every cycle, the subscribe condition and the unsubscription.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "Network/netUtils.h"
#include "Network/subscriber.h"
#include "camera_constants.h"
#include "camera_sim.h"
#include "camera_sim_documents.h"
#include "subscriber_fixture.h"
#include "subscriber_test_access.h"
#include "test_support.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
namespace docs = camsim::documents;
using Access = Vigrel::SubscriberTestAccess;

namespace {

// The password holds a colon, so the Basic credentials must keep everything after the first colon
// as the password.
const std::string kLogin = "admin";
const std::string kPassword = "s3cret:pw";

/** The subscription body as the camera must receive it, line by line. */
std::string expectedSubscriptionBody()
{
    // The body is compared byte for byte, four-space indentation and a newline after every line
    // included.
    const char* const lines[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        nullptr, //< The root start tag with the namespace.
        "    <subscribeFlag>BASE_SUBSCRIBE</subscribeFlag>",
        "    <subscribeList>",
        "        <item>",
        "            <smartType>PEA</smartType>",
        "            <subscribeRelation>ALARM_FEATURE</subscribeRelation>",
        "        </item>",
        "        <item>",
        "            <smartType>VFD</smartType>",
        "            <subscribeRelation>ALARM_FEATURE</subscribeRelation>",
        "        </item>",
        "        <item>",
        "            <smartType>VFD_MATCH</smartType>",
        "            <subscribeRelation>ALARM_FEATURE</subscribeRelation>",
        "        </item>",
        "    </subscribeList>",
        "    <generalSubscribe>",
        "        <subscribeRelation>trajectory</subscribeRelation>",
        "    </generalSubscribe>",
        "</config>",
    };
    std::string body;
    for (const char* line: lines)
    {
        // The null entry stands in for the root tag, which is built at run time because the
        // namespace is a std::string.
        body += line ? std::string(line)
            : "<config version=\"1.7\" xmlns=\"" + kCameraApiNamespace + "\">";
        body += "\n";
    }
    return body;
}

/** The text of an element as an XML reader sees it: adjacent CDATA sections joined. */
std::string textOf(const tinyxml2::XMLElement* element)
{
    std::string text;
    // A null element yields an empty string, so a missing serverAddress fails the comparison
    // instead of crashing.
    for (auto* node = element ? element->FirstChild() : nullptr; node; node = node->NextSibling())
    {
        // In tinyxml2 a CDATA section is also a text node, so sections that were split are joined
        // back into one value here.
        if (const auto* textNode = node->ToText())
            text += textNode->Value();
    }
    return text;
}

class SubscriberCycleTest: public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every request in these tests must carry these credentials, and the simulator checks
        // them.
        ASSERT_TRUE(m_camera.start());
        m_camera.setCredentials(kLogin, kPassword);
    }

    void answerAllRules()
    {
        m_camera.setAnswer("/GetSmartTripwireConfig", {200, docs::tripwireConfig(docs::sampleLines())});
        m_camera.setAnswer("/GetSmartPerimeterConfig",
            {200, docs::perimeterConfig(docs::sampleRegions())});
        m_camera.setAnswer("/GetSmartVfdConfig", {200, docs::vfdConfig()});
    }

    /** A subscriber of the VMS's channel `channelNumber` whose callbacks record into m_events. */
    std::shared_ptr<Vigrel::Subscriber> makeSubscriber(int channelNumber = 0)
    {
        auto subscriber = test::subscriberFor(m_camera, channelNumber, kLogin, kPassword);
        // Each callback adds one short tag, so a test can compare the whole order of deliveries as
        // a list of strings.
        subscriber->m_onTripwireConfig =
            [this](const TripwireConfig& c) { m_events.add("tripwire:" + std::to_string(c.lineCount)); };
        subscriber->m_onPerimeterConfig = [this](const PerimeterConfig& c)
            { m_events.add("perimeter:" + std::to_string(c.regionCount)); };
        subscriber->m_onSmartVfdConfig = [this](const SmartVfdConfig& c)
            { m_events.add("vfd:" + std::to_string(c.enabled)); };
        subscriber->m_onPEAResult = [this](const PEAResult& r)
            { m_events.add("targets:" + std::to_string(r.targets.size())); };
        subscriber->m_onAlarmStatus = [this](const AlarmStatus&) { m_events.add("alarm"); };
        subscriber->m_onError = [this](const std::string& text) { m_events.add("error:" + text); };
        return subscriber;
    }

    test::ScopedSubscriberTiming m_timing{test::fastSubscriberTiming()};
    test::LogCapture m_log;
    camsim::CameraSimulator m_camera;
    test::EventLog m_events;
};

TEST_F(SubscriberCycleTest, CycleFetchesConfigurationsSubscribesAndDeliversRecords)
{
    answerAllRules();
    camsim::LongPollScript script;
    script.pieces = {{docs::targetList(docs::Header(), docs::sampleTargets())},
        {docs::alarmStatus({{"perimeterAlarm", 1, true}})}};
    m_camera.setLongPollScript(script);

    std::vector<std::string> messages;
    {
        // Log output is switched on only for this scope, so the state and request lines below are
        // written.
        test::ScopedEnableOutput output(true);
        auto subscriber = makeSubscriber();
        ASSERT_TRUE(subscriber->run());
        ASSERT_TRUE(m_events.waitFor("alarm"));
        // A second run() while the worker is running only logs "Subscriber is already running.";
        // the count check below relies on it.
        ASSERT_TRUE(subscriber->run());
        test::stopAndCloseStream(m_camera, *subscriber);
        // This is a second stop after stopAndCloseStream; the single "Stopping subscription..."
        // count shows it does nothing.
        subscriber->stop();
        messages = m_log.messages();
    }

    // The three configurations arrive in request order before any stream record: tripwire,
    // perimeter, VFD, then targets and alarm.
    EXPECT_EQ((std::vector<std::string>{"tripwire:2", "perimeter:2", "vfd:1", "targets:2", "alarm"}),
        m_events.events());

    // Only the state transitions are kept, so the list shows each state entered exactly once and
    // in this order.
    std::vector<std::string> states;
    for (const auto& m: messages)
    {
        if (m.rfind("State -> ", 0) == 0)
            states.push_back(m);
    }
    EXPECT_EQ((std::vector<std::string>{
            "State -> 1  Initializing...",
            "State -> 2  Getting port config",
            "State -> 3  Getting tripwire config",
            "State -> 4  Getting perimeter config",
            "State -> 5  Getting VFD config",
            "State -> 100  Subscribing...",
            "State -> 101  Subscribed successfully",
            "State -> 0  Stopped",
        }), states);
    EXPECT_EQ(1, m_log.count("Subscriber is already running."));
    EXPECT_EQ(1, m_log.count("Stopping subscription..."));
    EXPECT_EQ(1, m_log.count("Unsubscribed send."));
    EXPECT_EQ(1, m_log.count("POST /GetSmartVfdConfig send, response length: "
        + std::to_string(docs::vfdConfig().size())));
    EXPECT_FALSE(m_log.text().find("Worker thread still busy") != std::string::npos);
    EXPECT_FALSE(m_log.text().find("Subscription connection closed") != std::string::npos)
        << "a stream ended by stop() is no failure";
}

TEST_F(SubscriberCycleTest, RequestsCarryPathsHeadersAndCredentialsAsTheCameraReceivesThem)
{
    answerAllRules();
    // VMS channel 2 is requested as /3 on the camera: the path number is the channel plus one, as
    // channel 0 gives /1 elsewhere.
    auto subscriber = makeSubscriber(/*channelNumber*/ 2);
    ASSERT_TRUE(subscriber->run());
    ASSERT_TRUE(m_camera.waitForLongConnections(1, 10000));
    test::stopAndCloseStream(m_camera, *subscriber);

    const auto requests = m_camera.requests();
    std::vector<std::string> paths;
    for (const auto& r: requests)
        paths.push_back(r.method + " " + r.path);
    EXPECT_EQ((std::vector<std::string>{
            "POST /GetPortConfig/3",
            "POST /GetSmartTripwireConfig/3",
            "POST /GetSmartPerimeterConfig/3",
            "POST /GetSmartVfdConfig/3",
            "POST /SetSubscribe",
            "POST /SetUnSubscribe/3",
        }), paths);

    // The header for "admin:s3cret:pw"; a password split at its colon would give a different
    // encoding.
    const std::string authorization = "Basic " + netUtils::base64Encode(kLogin + ":" + kPassword);
    for (const auto& r: requests)
    {
        // Every request except the subscription itself is a short one; /SetUnSubscribe therefore
        // counts as short.
        const bool shortRequest = r.path.rfind("/SetSubscribe", 0) != 0;
        // Both /SetSubscribe and /SetUnSubscribe go to the long-poll port learned from the port
        // configuration; the /Get requests go to the HTTP port.
        const bool onLongPollPort = r.path.rfind("/Set", 0) == 0;
        EXPECT_EQ(authorization, r.header("Authorization")) << "request: " << r.path;
        EXPECT_EQ("Brelo-Vigrel-Plugin", r.header("User-Agent")) << "request: " << r.path;
        EXPECT_EQ(onLongPollPort ? m_camera.longPollPort() : m_camera.httpPort(), r.port)
            << "request: " << r.path;
        if (shortRequest)
        {
            EXPECT_EQ("text/plain; charset=utf-8", r.header("Content-Type")) << r.path;
        }
        else
        {
            EXPECT_EQ("application/xml", r.header("Content-Type"));
            EXPECT_EQ("keep-alive", r.header("Connection"));
            EXPECT_EQ("300", r.header("Keep-Alive"));
            EXPECT_EQ(expectedSubscriptionBody(), r.body);
            // The length check catches bytes the text comparison would show only as a diff, such
            // as carriage returns.
            EXPECT_EQ(688 + kCameraApiNamespace.size(), r.body.size());
        }
        if (r.path.rfind("/Get", 0) == 0)
        {
            EXPECT_EQ("", r.body) << "request: " << r.path;
        }
    }
}

TEST_F(SubscriberCycleTest, UrlWithoutPortUsesPortEighty)
{
    camsim::CameraSimulator camera;
    // Binding port 80 usually needs privileges, so the test skips rather than fails where it
    // cannot.
    if (!camera.start(80, 0))
        GTEST_SKIP() << "port 80 cannot be bound here";
    auto subscriber = std::make_shared<Vigrel::Subscriber>();
    // A URL with no port must fall back to the HTTP default of 80.
    subscriber->init("device", "http://127.0.0.1/", 0, "", "");
    ASSERT_TRUE(subscriber->run());
    // VFD is the last configuration request, so by now the port request has surely arrived.
    ASSERT_TRUE(camera.waitForRequests("/GetSmartVfdConfig", 1, 10000));
    subscriber->stop();
    const auto requests = camera.requestsTo("/GetPortConfig");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ("/GetPortConfig/1", requests[0].path);
    EXPECT_EQ(80, requests[0].port);
}

TEST_F(SubscriberCycleTest, SubscribeConditionAndTheConfigurationsOfEveryCycle)
{
    const camsim::Answer unauthorizedHtml{401, "<html><body>401 Unauthorized</body></html>",
        "text/html"};
    const camsim::Answer missing{404, ""};
    const std::string url = "http://127.0.0.1:" + std::to_string(m_camera.httpPort());
    const struct
    {
        const char* name;
        camsim::Answer tripwire;
        camsim::Answer perimeter;
        camsim::Answer vfd;
        bool subscribes;
        std::string expectedLine;
    } cases[] = {
        {"face detection alone", missing, missing, {200, docs::vfdConfig()}, true,
            "POST /GetSmartTripwireConfig failed: HTTP 404, URL: " + url
                + "/GetSmartTripwireConfig/1"},
        {"tripwire and perimeter", {200, docs::tripwireConfig(docs::sampleLines())},
            {200, docs::perimeterConfig(docs::sampleRegions())}, missing, true,
            "POST /GetSmartVfdConfig failed: HTTP 404, URL: " + url + "/GetSmartVfdConfig/1"},
        {"perimeter answers a page that does not parse", {200, docs::tripwireConfig(
            docs::sampleLines())}, {200, "<html><body>Perimeter</body></html>", "text/html"},
            {200, docs::vfdConfig()}, true, "Failed to parse perimeter config."},
        {"tripwire alone", {200, docs::tripwireConfig(docs::sampleLines())}, missing, missing,
            false, "Error: Neither PEA nor VFD mode available. Retry count: 1, retrying in 2 ms"},
        {"tripwire answers 401 with a page", unauthorizedHtml,
            {200, docs::perimeterConfig(docs::sampleRegions())}, missing, false,
            "POST /GetSmartTripwireConfig failed: HTTP 401, URL: " + url
                + "/GetSmartTripwireConfig/1"},
        // An error answer is no configuration, whatever its body holds.
        {"face detection answers 500 with its document", missing, missing,
            {500, docs::vfdConfig()}, false,
            "POST /GetSmartVfdConfig failed: HTTP 500, URL: " + url + "/GetSmartVfdConfig/1"},
    };
    for (const auto& c: cases)
    {
        // Log and request lists are cleared per case, but m_events keeps accumulating across all
        // cases.
        m_log.clear();
        m_camera.clearRequests();
        m_camera.setAnswer("/GetSmartTripwireConfig", c.tripwire);
        m_camera.setAnswer("/GetSmartPerimeterConfig", c.perimeter);
        m_camera.setAnswer("/GetSmartVfdConfig", c.vfd);
        auto subscriber = makeSubscriber();
        ASSERT_TRUE(subscriber->run()) << "case: " << c.name;
        if (c.subscribes)
        {
            EXPECT_TRUE(m_camera.waitForLongConnections(1, 10000)) << "case: " << c.name;
            test::stopAndCloseStream(m_camera, *subscriber);
            // A cycle that subscribes asks for VFD only once, so exactly one request is expected.
            EXPECT_EQ(1u, m_camera.requestsTo("/GetSmartVfdConfig").size()) << "case: " << c.name;
        }
        else
        {
            // Every failed cycle asks for all three configurations again.
            EXPECT_TRUE(m_camera.waitForRequests("/GetSmartVfdConfig", 3, 10000))
                << "case: " << c.name;
            subscriber->stop();
            // Neither the subscription path with a trailing slash nor the bare one may have been
            // requested in a failing case.
            EXPECT_TRUE(m_camera.requestsTo("/SetSubscribe/").empty()) << "case: " << c.name;
            EXPECT_TRUE(m_camera.requestsTo("/SetSubscribe").empty()) << "case: " << c.name;
            // Each failed cycle asks for perimeter even after tripwire has failed, so both counts
            // stay equal.
            EXPECT_EQ(m_camera.requestsTo("/GetSmartTripwireConfig").size(),
                m_camera.requestsTo("/GetSmartPerimeterConfig").size()) << "case: " << c.name;
        }
        // Each case leaves its own error line, naming the status and the full URL, or the parse
        // failure.
        EXPECT_TRUE(m_log.contains(c.expectedLine)) << "case: " << c.name;
    }
    // Only the tripwire-alone case delivered its parsed configuration, once per cycle.
    EXPECT_GE(m_events.count("tripwire:2"), 3 + 1);
    // Only cases one and three have VFD answer 200 with its document; the 500 answer with the same
    // body delivers nothing.
    EXPECT_EQ(2, m_events.count("vfd:1")) << "only from the answers with status 200";
}

TEST_F(SubscriberCycleTest, ShortAnswersAreTakenUpToTheLimitAndEndedBeyondIt)
{
    // Time-outs far beyond the test's waits: a request that ends here ends on its answer's size.
    Vigrel::SubscriberTiming timing = test::fastSubscriberTiming();
    // With hour-long timeouts, a request here can end only because of its answer's size, never by
    // timing out.
    timing.shortConnectTimeoutSec = 3600;
    timing.shortTotalTimeoutSec = 3600;
    test::ScopedSubscriberTiming scopedTiming(timing);

    // 16777216 bytes is 16 MiB; an answer of exactly this size is taken and one byte more is
    // refused.
    constexpr size_t kLimit = 16777216;
    // Taken whole, it would have grown the process by this much: the mend is missing.
    constexpr unsigned long long kRunaway = 4ULL * kLimit;
    std::string fullTripwire = docs::tripwireConfig(docs::sampleLines());
    // Padding the tripwire document with spaces to exactly the limit keeps it valid XML while
    // testing the boundary.
    fullTripwire.resize(kLimit, ' '); //< Blanks after the root element are still XML.
    camsim::Answer endless{200, "<config>0123456789abcdef</config>\n"};
    // The simulator keeps writing this body without end, so only the size limit can end the
    // request.
    endless.endless = true;
    const std::string http = "http://127.0.0.1:" + std::to_string(m_camera.httpPort());
    const std::string longPoll = "http://127.0.0.1:" + std::to_string(m_camera.longPollPort());
    const struct
    {
        const char* name;
        const char* path;
        camsim::Answer answer;
        // In the last case the oversized answer comes to the unsubscription sent from stop(), not
        // to the worker cycle.
        bool atStop; //< The unsubscription's answer, at stop.
        std::vector<std::string> expectedLines;
        // How many "tripwire:2" events the case adds; only a tripwire answer that was taken is
        // parsed and delivered.
        int tripwireRecords; //< Delivered in the case.
    } cases[] = {
        {"endless port configuration", "/GetPortConfig", endless, false,
            {"POST /GetPortConfig failed: answer over 16777216 bytes, URL: " + http
                    + "/GetPortConfig/1",
                "Error: Failed to get port config. Retry count: 1, retrying in 2 ms"},
            0},
        {"exactly the limit", "/GetSmartTripwireConfig", {200, fullTripwire}, false,
            {"POST /GetSmartTripwireConfig send, response length: 16777216"}, 1},
        {"one byte over the limit", "/GetSmartTripwireConfig", {200, fullTripwire + " "}, false,
            {"POST /GetSmartTripwireConfig failed: answer over 16777216 bytes, URL: " + http
                + "/GetSmartTripwireConfig/1"},
            0},
        // Last: without the limit, the camera has to be stopped to end this request.
        {"endless unsubscription answer", "/SetUnSubscribe", endless, true,
            {"Stopping subscription...", "POST /SetUnSubscribe failed: answer over 16777216 "
                "bytes, URL: " + longPoll + "/SetUnSubscribe/1"},
            1},
    };
    for (const auto& c: cases)
    {
        m_log.clear();
        // Events accumulate across cases, so each case counts only what it adds on top of this
        // baseline.
        const int tripwireRecordsBefore = m_events.count("tripwire:2");
        answerAllRules();
        // Port and unsubscription go back to their normal answers before this case replaces the
        // one under test.
        m_camera.clearAnswer("/GetPortConfig");
        m_camera.clearAnswer("/SetUnSubscribe");
        m_camera.setAnswer(c.path, c.answer);
        const auto logged = [&]()
            {
                return std::all_of(c.expectedLines.begin(), c.expectedLines.end(),
                    [&](const std::string& line) { return m_log.contains(line); });
            };
        // Without the limit, an endless answer runs on, and a finite one is taken.
        const unsigned long long endlessBefore = m_camera.endlessBytesWritten();
        const std::string taken = "POST " + std::string(c.path) + " send, ";
        // The wait ends when the expected lines appear, when the endless answer has run past 64
        // MiB, or when the request was logged as taken whole.
        const auto loggedOrRunaway = [&]()
            {
                const auto messages = m_log.messages();
                return logged() || m_camera.endlessBytesWritten() - endlessBefore > kRunaway
                    || std::any_of(messages.begin(), messages.end(),
                        [&](const std::string& m) { return m.rfind(taken, 0) == 0; });
            };

        auto subscriber = makeSubscriber();
        ASSERT_TRUE(subscriber->run()) << "case: " << c.name;
        if (c.atStop)
        {
            ASSERT_TRUE(m_camera.waitForLongConnections(1, 10000)) << "case: " << c.name;
            // stop() blocks in the unsubscription request, so it runs on its own thread while the
            // test watches the log.
            std::thread stopper([&]() { subscriber->stop(); });
            test::waitUntil(loggedOrRunaway, 30000);
            // If the expected line never came, closing the camera ends the request so the stopper
            // can be joined.
            if (!logged())
                m_camera.stop(); //< Ends the request that stop() is held in.
            stopper.join();
            // An oversized answer must not be reported as a successful unsubscription.
            EXPECT_FALSE(m_log.contains("Unsubscribed send.")) << "case: " << c.name;
        }
        else
        {
            test::waitUntil(loggedOrRunaway, 30000);
            // A record comes after its request's line, once its answer is parsed: on a loaded
            // machine that can take longer than the stop waits for the worker.
            if (c.tripwireRecords > 0)
                m_events.waitFor("tripwire:2", tripwireRecordsBefore + c.tripwireRecords, 60000);
            subscriber->stop();
        }
        // Destroying the subscriber lets its long connection close before the next case starts
        // counting.
        subscriber.reset();
        // The next case counts only its own long connection.
        ASSERT_TRUE(m_camera.waitForLongConnections(0, 10000)) << "case: " << c.name;

        EXPECT_TRUE(logged()) << "case: " << c.name << "\n" << m_log.text();
        // An oversized answer must produce a single failure line that names the size, not a
        // separate write error.
        EXPECT_EQ(std::string::npos, m_log.text().find("Failed writing"))
            << "case: " << c.name << ": one line, naming the size";
        // Example: "exactly the limit" adds one tripwire record; "one byte over" adds none,
        // because its answer is refused unparsed.
        EXPECT_EQ(c.tripwireRecords, m_events.count("tripwire:2") - tripwireRecordsBefore)
            << "case: " << c.name;
    }
}

TEST_F(SubscriberCycleTest, LongConnectionSocketProbesAPeerThreeTimes)
{
    answerAllRules();
    auto subscriber = makeSubscriber();
    ASSERT_TRUE(subscriber->run());
    ASSERT_TRUE(m_camera.waitForRequests("/SetSubscribe", 1, 10000));
    ASSERT_TRUE(m_camera.waitForLongConnections(1, 10000)); //< Open and silent until the stop.

    // The worker's end of the connection lives in this process.
    const int socket = camsim::findLoopbackSocket(
        m_camera.requestsTo("/SetSubscribe")[0].clientPort, m_camera.longPollPort());
    ASSERT_GE(socket, 0);
    // The expected keep-alive values: probing starts after 60 s of silence and retries every 30 s,
    // three times, so a vanished peer is noticed after about 60 + 3 * 30 = 150 s.
    const struct
    {
        const char* name;
        int level;
        int option;
        int expected;
    } cases[] = {
        {"keep-alive", SOL_SOCKET, SO_KEEPALIVE, 1},
        {"idle before the first probe", IPPROTO_TCP, TCP_KEEPIDLE, 60},
        {"between probes", IPPROTO_TCP, TCP_KEEPINTVL, 30},
        {"probes", IPPROTO_TCP, TCP_KEEPCNT, 3},
    };
    for (const auto& c: cases)
    {
        int value = -1;
        socklen_t size = sizeof value;
        ASSERT_EQ(0, ::getsockopt(socket, c.level, c.option, &value, &size)) << "case: " << c.name;
        EXPECT_EQ(c.expected, value) << "case: " << c.name;
    }
    // Keep-alive settings are read while the stream is still open; the stop comes only after all
    // options are checked.
    test::stopAndCloseStream(m_camera, *subscriber);
}

TEST_F(SubscriberCycleTest, UnsubscriptionSendsTheLatestServerAddress)
{
    answerAllRules();
    const struct
    {
        const char* name;
        std::vector<std::string> pushed; //< Documents naming a server address.
        // Only the text between the prefix and the suffix changes from case to case.
        std::string inBody; //< What stands between the CDATA markers of the prefix and suffix.
        std::string address; //< What the camera reads.
    } cases[] = {
        {"no address pushed", {}, "", ""},
        {"latest of two",
            {docs::subscriptionAddress("http://10.0.0.5:9000/first"),
                docs::subscriptionAddress("http://10.0.0.5:9000/second")},
            "http://10.0.0.5:9000/second", "http://10.0.0.5:9000/second"},
        {"empty address keeps the last",
            {docs::subscriptionAddress("http://10.0.0.5:9000/kept"), docs::subscriptionAddress("")},
            "http://10.0.0.5:9000/kept", "http://10.0.0.5:9000/kept"},
        // The address is found by text search, so a camera can hand over any text.
        {"address with a CDATA end",
            {"<config><serverAddress>http://h/a]]>b]]></serverAddress></config>"},
            "http://h/a]]]]><![CDATA[>b]]]]><![CDATA[>", "http://h/a]]>b]]>"},
    };
    for (const auto& c: cases)
    {
        m_log.clear();
        m_camera.clearRequests();
        camsim::LongPollScript script;
        for (const auto& document: c.pushed)
            script.pieces.push_back({document});
        script.pieces.push_back({docs::alarmStatus({})});
        m_camera.setLongPollScript(script);

        auto subscriber = makeSubscriber();
        ASSERT_TRUE(subscriber->run()) << "case: " << c.name;
        // Alarm events accumulate across cases, so case index i waits for i + 1 alarms in all; &c
        // - cases gives that index.
        m_events.waitFor("alarm", static_cast<int>(&c - cases) + 1);
        test::stopAndCloseStream(m_camera, *subscriber);

        const auto unsubscriptions = m_camera.requestsTo("/SetUnSubscribe");
        ASSERT_EQ(1u, unsubscriptions.size()) << "case: " << c.name;
        const std::string& body = unsubscriptions[0].body;
        // Example: "a]]>b]]>" is written as "a]]]]><![CDATA[>b]]]]><![CDATA[>": each "]]>" is
        // split into two sections, so the CDATA section never ends early.
        EXPECT_EQ(kUnsubscribeRequestBodyPrefix + c.inBody + kUnsubscribeRequestBodySuffix, body)
            << "case: " << c.name;
        EXPECT_EQ("/SetUnSubscribe/1", unsubscriptions[0].path) << "case: " << c.name;
        EXPECT_EQ(m_camera.longPollPort(), unsubscriptions[0].port) << "case: " << c.name;

        tinyxml2::XMLDocument document;
        // Parsing the body proves that even the CDATA-breaking address leaves well-formed XML.
        ASSERT_EQ(tinyxml2::XML_SUCCESS, document.Parse(body.c_str())) << "case: " << c.name;
        // A reader that joins adjacent sections gets back exactly the address the camera pushed.
        EXPECT_EQ(c.address, textOf(document.FirstChildElement("config")
            ->FirstChildElement("serverAddress"))) << "case: " << c.name;
        // In every case the body keeps the same 13 line ends; none of these addresses adds a
        // newline.
        EXPECT_EQ(13, std::count(body.begin(), body.end(), '\n')) << "case: " << c.name;
    }
}

TEST_F(SubscriberCycleTest, PortAnswerWithoutAPortKeepsTheLearnedOneForTheUnsubscription)
{
    answerAllRules();
    camsim::LongPollScript script;
    script.pieces = {{docs::alarmStatus({})}};
    m_camera.setLongPollScript(script);
    auto subscriber = makeSubscriber();
    ASSERT_TRUE(subscriber->run());
    // The first alarm proves one full cycle ran, so the long-poll port from the port answer is
    // known.
    ASSERT_TRUE(m_events.waitFor("alarm")); //< The first cycle learned the long-poll port.

    // The next cycles fail at their port answer, which has no port element.
    m_camera.setAnswer("/GetPortConfig", {200, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<config version=\"1.7\" xmlns=\"" + kCameraApiNamespace + "\">\n</config>\n"});
    // Closing the stream sends the worker into a new cycle, which now fails at the port answer
    // with no port element.
    m_camera.closeLongConnections();
    // Retry count 2 at 4 ms shows a second failed cycle with a doubled delay; the learned port
    // must still be in place.
    ASSERT_TRUE(test::waitUntil(
        [this]() { return m_log.contains("Error: Failed to get port config. Retry count: 2, "
            "retrying in 4 ms"); }));
    subscriber->stop();

    const auto unsubscriptions = m_camera.requestsTo("/SetUnSubscribe");
    ASSERT_EQ(1u, unsubscriptions.size()) << m_log.text();
    // The unsubscription still goes to channel path /1 on the long-poll port learned in the first
    // cycle.
    EXPECT_EQ("/SetUnSubscribe/1", unsubscriptions[0].path);
    EXPECT_EQ(m_camera.longPollPort(), unsubscriptions[0].port);
}

TEST_F(SubscriberCycleTest, UnsubscriptionTakesTheServerAddressWhileAddressDocumentsKeepComing)
{
    constexpr int kDocumentsPerPiece = 100;
    const std::string address = "http://10.0.0.5:9000/pushed";
    std::string piece;
    for (int i = 0; i < kDocumentsPerPiece; ++i)
        piece += docs::subscriptionAddress(address);
    camsim::LongPollScript script;
    script.pieces = {{piece}};
    // The piece is sent again and again, so address documents keep arriving until the stream is
    // closed.
    script.repeat = true;
    m_camera.setLongPollScript(script);
    answerAllRules();

    // The worker is held at its second document and let go as the stop begins: it takes the
    // rest of its piece while stop() reads the address for its unsubscription.
    auto subscriber = makeSubscriber();
    test::HeldStep secondDocument;
    // Only the worker's observer callback changes this counter, so it needs no synchronisation.
    int documents = 0; //< On the worker only.
    Access::observeDocuments(*subscriber,
        [&secondDocument, &documents](const std::string&)
        {
            // The second document blocks the worker in pass() until the test releases it, so the
            // stop begins while the piece is half read.
            if (++documents == 2)
                secondDocument.pass();
        });
    ASSERT_TRUE(subscriber->run());
    ASSERT_TRUE(secondDocument.waitUntilEntered());
    secondDocument.release();
    test::stopAndCloseStream(m_camera, *subscriber);

    const auto unsubscriptions = m_camera.requestsTo("/SetUnSubscribe");
    ASSERT_EQ(1u, unsubscriptions.size());
    // Every pushed address is the same, so the body must hold it whole: a read racing with the
    // worker's update would show here as a torn or empty address.
    EXPECT_EQ(kUnsubscribeRequestBodyPrefix + address + kUnsubscribeRequestBodySuffix,
        unsubscriptions[0].body);
}

} // namespace
