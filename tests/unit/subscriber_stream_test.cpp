// The long connection's write callback and the document dispatch, driven without a network.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "Network/subscriber.h"
#include "Network/netUtils.h"
#include "Network/xml_reading.h"
#include "camera_sim_documents.h"
#include "pushed_filter_reference.h"
#include "stream_test_documents.h"
#include "subscriber_test_access.h"
#include "test_support.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
namespace docs = camsim::documents;
using Access = Vigrel::SubscriberTestAccess;

namespace {

constexpr size_t kBufferLimit = test::kMessageBufferLimit;
using test::alarmDocument;
using test::kOverflowLine;

/** A rule change that also carries the face-detection rule block. */
std::string ruleAndVfdChange()
{
    const std::string vfd = docs::vfdRuleChange(1, {{100, 200}, {300, 400}});
    const std::string vfdBlock =
        vfd.substr(vfd.find("<vfdRule>"), vfd.find("</vfdRule>") + 10 - vfd.find("<vfdRule>"));
    std::string rules = docs::ruleChange(1, docs::sampleRegions(), {{{1, 2}, {3, 4}, 1}});
    return rules.insert(rules.rfind("</config>"), vfdBlock + "\n");
}

class SubscriberStreamTest: public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_subscriber = std::make_shared<Vigrel::Subscriber>();
        m_subscriber->init("device", "http://127.0.0.1:8090/", 0, "admin", "secret");
        recordEveryCallback();
        Access::setRunning(*m_subscriber, true);
        m_log.clear();
    }

    // Never run: clearing the flag keeps the destructor from unsubscribing.
    void TearDown() override { Access::setRunning(*m_subscriber, false); }

    void recordEveryCallback()
    {
        auto& s = *m_subscriber;
        s.m_onTripwireConfig =
            [this](const TripwireConfig& c) { record("tripwire:" + std::to_string(c.enabled)); };
        s.m_onPerimeterConfig = [this](const PerimeterConfig& c)
            { record("perimeter:" + std::to_string(c.regionCount)); };
        s.m_onSmartVfdConfig = [this](const SmartVfdConfig& c)
            { record("vfdConfig:" + std::to_string(c.regionTopLeft.x)); };
        s.m_onPEAResult = [this](const PEAResult& r)
            { record("targets:" + std::to_string(r.targets.size())); };
        s.m_onAlarmStatus = [this](const AlarmStatus& a) { record("alarm:" + a.deviceName); };
        s.m_onVfdDetectEvent = [this](const VfdDetectEvent& e)
            { record("face:" + std::to_string(e.face.targetId)); };
        s.m_onVfdMatchEvent = [this](const VfdMatchEvent& e) { record("match:" + e.name); };
    }

    void record(const std::string& event) { m_events.push_back(event); }

    size_t feed(const std::string& piece) { return Access::feed(*m_subscriber, piece); }

    test::LogCapture m_log;
    std::shared_ptr<Vigrel::Subscriber> m_subscriber;
    std::vector<std::string> m_events;
};

// Framing.

TEST_F(SubscriberStreamTest, TwoDocumentsInOnePieceAreHandledInStreamOrder)
{
    const std::string piece = alarmDocument("first") + alarmDocument("second");
    EXPECT_EQ(piece.size(), feed(piece));
    EXPECT_EQ((std::vector<std::string>{"alarm:first", "alarm:second"}), m_events);
    // Each document ends with "</config>\n": the line feed waits for the next document.
    EXPECT_EQ("\n", Access::buffer(*m_subscriber));
}

TEST_F(SubscriberStreamTest, PiecesAreHandledWhenTheirDelimiterArrives)
{
    const std::string document = alarmDocument("split");
    const size_t delimiterAt = document.rfind("</config>");
    struct
    {
        const char* name;
        std::vector<size_t> cuts; //< Piece boundaries inside the document.
    } cases[] = {
        {"three pieces", {document.size() / 3, 2 * document.size() / 3}},
        {"delimiter split after its first byte", {delimiterAt + 1}},
        {"delimiter split before its last byte", {delimiterAt + 8}},
        {"delimiter split in the middle, then one byte per piece",
            {delimiterAt + 4, delimiterAt + 5, delimiterAt + 6, delimiterAt + 7}},
        {"one byte per piece", {}},
    };
    for (auto& c: cases)
    {
        if (c.cuts.empty())
        {
            for (size_t i = 1; i <= delimiterAt + 8; ++i)
                c.cuts.push_back(i);
        }
        m_events.clear();
        size_t from = 0;
        for (const size_t cut: c.cuts)
        {
            feed(document.substr(from, cut - from));
            from = cut;
            EXPECT_TRUE(m_events.empty()) << "case: " << c.name << ", cut " << cut;
        }
        feed(document.substr(from));
        EXPECT_EQ(std::vector<std::string>{"alarm:split"}, m_events) << "case: " << c.name;
        EXPECT_EQ("\n", Access::buffer(*m_subscriber)) << "case: " << c.name;
    }
}

TEST_F(SubscriberStreamTest, TextAfterTheLastDelimiterBecomesTheHeadOfTheNextDocument)
{
    const std::string next = alarmDocument("next");
    feed(alarmDocument("first") + "garbage\r\n" + next.substr(0, 20));
    EXPECT_EQ("\ngarbage\r\n" + next.substr(0, 20), Access::buffer(*m_subscriber));
    feed(next.substr(20));
    EXPECT_EQ((std::vector<std::string>{"alarm:first", "alarm:next"}), m_events);
}

TEST_F(SubscriberStreamTest, SearchResumesWhereThePreviousPieceStopped)
{
    const std::string filler(1000, 'x');
    feed(filler);
    EXPECT_EQ(filler.size() - 8, Access::frameSearchFrom(*m_subscriber));
    feed("abc");
    EXPECT_EQ(filler.size() + 3 - 8, Access::frameSearchFrom(*m_subscriber));

    feed(alarmDocument("late") + "tail");
    EXPECT_EQ(std::vector<std::string>{"alarm:late"}, m_events);
    EXPECT_EQ("\ntail", Access::buffer(*m_subscriber));
    EXPECT_EQ(0u, Access::frameSearchFrom(*m_subscriber)) << "shorter than the delimiter";
}

TEST_F(SubscriberStreamTest, BufferLimitIsSixteenMebibytesInclusive)
{
    feed(std::string(kBufferLimit - 1, 'a'));
    feed("b");
    EXPECT_EQ(kBufferLimit, Access::buffer(*m_subscriber).size());
    EXPECT_FALSE(m_log.contains(kOverflowLine));

    EXPECT_EQ(1u, feed("c"));
    EXPECT_TRUE(Access::buffer(*m_subscriber).empty());
    EXPECT_EQ(0u, Access::frameSearchFrom(*m_subscriber));
    EXPECT_EQ(1, m_log.count(kOverflowLine));

    // The stream goes on after the overflow.
    feed(alarmDocument("after"));
    EXPECT_EQ(std::vector<std::string>{"alarm:after"}, m_events);
}

TEST_F(SubscriberStreamTest, PieceThatPassesTheLimitDispatchesItsCompleteDocumentsFirst)
{
    const std::string small = alarmDocument("small");
    const std::string bigTail = alarmDocument("big");
    // A document of 16 MiB - 100 B: leading blanks, then the alarm document.
    const std::string big = std::string(kBufferLimit - 100 - bigTail.size(), ' ') + bigTail;
    const size_t nearlyComplete = big.size() - 50;

    const struct
    {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> expectedEvents;
        std::vector<size_t> expectedDocumentSizes; //< As the framing cuts them.
        bool overflow;
        std::string expectedBuffer;
    } cases[] = {
        {"the piece completes a nearly complete document and carries another one",
            {big.substr(0, nearlyComplete), big.substr(nearlyComplete) + small},
            {"alarm:big", "alarm:small"}, {big.size() - 1, small.size()}, false, "\n"},
        {"a complete document, then an unfinished one past the limit",
            {small + std::string(kBufferLimit + 1, 'z')},
            {"alarm:small"}, {small.size() - 1}, true, ""},
        {"only the unfinished rest counts against the limit",
            {std::string(kBufferLimit - bigTail.size(), ' '), bigTail + "x"},
            {"alarm:big"}, {kBufferLimit - 1}, false, "\nx"},
        // The dropped document's delimiter starts in the buffer and ends in the next piece.
        {"a delimiter across the overflow still ends the dropped document",
            {std::string(kBufferLimit + 10, 'z') + "</con", "fig>" + small},
            {"alarm:small"}, {9, small.size() - 1}, true, "\n"},
    };
    std::vector<size_t> documentSizes;
    Access::observeDocuments(*m_subscriber,
        [&documentSizes](const std::string& document) { documentSizes.push_back(document.size()); });
    for (const auto& c: cases)
    {
        m_events.clear();
        m_log.clear();
        documentSizes.clear();
        for (const auto& piece: c.pieces)
        {
            EXPECT_EQ(piece.size(), feed(piece)) << "case: " << c.name;
            EXPECT_LE(Access::buffer(*m_subscriber).size(), kBufferLimit) << "case: " << c.name;
        }
        EXPECT_EQ(c.expectedEvents, m_events) << "case: " << c.name;
        EXPECT_EQ(c.expectedDocumentSizes, documentSizes) << "case: " << c.name;
        EXPECT_EQ(c.overflow ? 1 : 0, m_log.count(kOverflowLine)) << "case: " << c.name;
        EXPECT_EQ(c.expectedBuffer, Access::buffer(*m_subscriber)) << "case: " << c.name;
        feed("</config>"); //< Ends what the case left in the buffer.
    }
}

TEST_F(SubscriberStreamTest, DataEndsTheRecoveryStateOnce)
{
    Access::retryCount(*m_subscriber) = 3;
    Access::longConnectionLost(*m_subscriber) = true;
    Access::lostNotifyIntervalSec(*m_subscriber) = 240;

    feed("<");
    feed("?");
    EXPECT_EQ(0, Access::retryCount(*m_subscriber));
    EXPECT_FALSE(Access::longConnectionLost(*m_subscriber));
    EXPECT_EQ(30, Access::lostNotifyIntervalSec(*m_subscriber));
    EXPECT_EQ(1, m_log.count("Subscription recovered, retry counter reset to 0."));
    EXPECT_EQ(1, m_log.count("Connection recovered, long-connection loss flag cleared."));
}

TEST_F(SubscriberStreamTest, RefusesDataOnceStoppedAndEmptyPieces)
{
    Access::retryCount(*m_subscriber) = 2;
    EXPECT_EQ(0u, feed(""));
    EXPECT_EQ(2, Access::retryCount(*m_subscriber)) << "an empty piece is no data";

    Access::setRunning(*m_subscriber, false);
    EXPECT_EQ(0u, feed(alarmDocument("refused")));
    EXPECT_TRUE(m_events.empty());
    EXPECT_TRUE(Access::buffer(*m_subscriber).empty());
    EXPECT_EQ(2, Access::retryCount(*m_subscriber));
}

TEST_F(SubscriberStreamTest, ThrowingCallbackNeitherReachesLibcurlNorLosesLaterDocuments)
{
    int calls = 0;
    m_subscriber->m_onAlarmStatus = [&calls](const AlarmStatus& status)
    {
        ++calls;
        if (status.deviceName == "bad")
            throw std::runtime_error("receiver broke");
    };
    const std::string piece = alarmDocument("bad") + alarmDocument("good");
    EXPECT_EQ(piece.size(), feed(piece));
    EXPECT_EQ(2, calls);
    EXPECT_EQ(1, m_log.count("Callback failed: receiver broke"));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    #define QARC_SANITIZED 1
#elif defined(__has_feature)
    #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
        #define QARC_SANITIZED 1
    #endif
#endif

#ifndef QARC_SANITIZED
/** Address space of this process in bytes. */
rlim_t currentAddressSpace()
{
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

/** In a child process: feeds pieces while the address space has no room left for them. */
void feedUntilMemoryRunsOut(Vigrel::Subscriber& subscriber)
{
    const rlim_t limit = currentAddressSpace() + 8 * 1024 * 1024;
    const rlimit addressSpace{limit, limit};
    setrlimit(RLIMIT_AS, &addressSpace);
    const std::string piece(1024 * 1024, 'z');
    size_t taken = piece.size();
    for (int i = 0; i < 16 && taken == piece.size(); ++i)
        taken = Access::feed(subscriber, piece);
    const bool ended = taken == 0 && Access::buffer(subscriber).empty();
    Access::setRunning(subscriber, false);
    _exit(ended ? 0 : 1);
}
#endif

TEST_F(SubscriberStreamTest, BufferThatCannotGrowEndsTheTransfer)
{
#ifdef QARC_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory defeats an address-space limit";
#else
    EXPECT_EXIT(feedUntilMemoryRunsOut(*m_subscriber), ::testing::ExitedWithCode(0), "");
#endif
}

// Dispatch.

TEST_F(SubscriberStreamTest, DispatchTableStartsEveryMatchingParserInOrder)
{
    docs::Header header;
    docs::Header otherChannel;
    otherChannel.channel = 2;
    docs::FaceMatch match;
    match.name = "Alice";
    docs::Face face;
    face.targetId = 5;
    face.imageBytes = 300;

    std::string onlyTripwire = docs::ruleChange(1, {}, {{{1, 2}, {3, 4}, 1}});
    const size_t perimeterStart = onlyTripwire.find("<perimeterRule>");
    onlyTripwire.erase(perimeterStart,
        onlyTripwire.find("</perimeterRule>") + 16 - perimeterStart);

    const struct
    {
        const char* name;
        std::string document;
        std::vector<std::string> expected;
    } cases[] = {
        {"target list", docs::targetList(header, docs::sampleTargets()), {"targets:2"}},
        {"face detection", docs::faceDetection(header, {face}), {"face:5"}},
        // "VFD</smartType>" is not part of "VFD_MATCH</smartType>".
        {"face match", docs::faceMatch(header, match), {"match:Alice"}},
        {"alarm status", alarmDocument("cam"), {"alarm:cam"}},
        {"rule change", docs::ruleChange(1, docs::sampleRegions(), {}),
            {"tripwire:1", "perimeter:2"}},
        {"face-detection rule change", docs::vfdRuleChange(1, {{100, 200}, {300, 400}}),
            {"vfdConfig:100"}},
        {"rule change with the face-detection rule", ruleAndVfdChange(),
            {"tripwire:1", "perimeter:2", "vfdConfig:100"}},
        {"tripwire rule alone fails its parser", onlyTripwire, {}},
        {"another channel", docs::targetList(otherChannel, docs::sampleTargets()), {}},
        {"no keyword", "<?xml version=\"1.0\"?><config><heartbeat/></config>", {}},
        {"keyword that does not parse", "<config>alarmStatus targetType</config", {}},
    };
    for (const auto& c: cases)
    {
        m_events.clear();
        Access::processMessage(*m_subscriber, c.document);
        EXPECT_EQ(c.expected, m_events) << "case: " << c.name;
    }
}

TEST_F(SubscriberStreamTest, ParsersSeeTheDocumentWithoutImagePayloads)
{
    docs::Target target;
    target.imageBytes = 3000;
    const std::string document = docs::targetList(docs::Header(), {target});
    std::string parsed;
    m_subscriber->m_onPEAResult = [&parsed](const PEAResult& result) { parsed = result.xml; };
    test::ScopedEnableOutput output(true); //< The record keeps its text only for that output.

    feed(document);
    EXPECT_NE(std::string::npos, parsed.find("[BASE64_DATA]"));
    EXPECT_EQ(std::string::npos, parsed.find(docs::imagePayload(3000)));
}

TEST_F(SubscriberStreamTest, TargetListKeepsItsTextOnlyForDiagnosticOutput)
{
    docs::Target target;
    target.imageBytes = 100;
    std::string document = "\r\n" + docs::targetList(docs::Header(), {target});
    document.erase(document.rfind("</config>") + std::string("</config>").size());
    std::vector<std::string> texts;
    m_subscriber->m_onPEAResult = [&texts](const PEAResult& result) { texts.push_back(result.xml); };

    for (const bool enableOutput: {false, true})
    {
        test::ScopedEnableOutput output(enableOutput);
        feed(document);
    }
    // The text as parsed: filtered, then without what stands before the first "<".
    const std::string parsed =
        netUtils::preprocessXmlData(test::referenceFilterBase64Nodes(document));
    EXPECT_EQ((std::vector<std::string>{"", parsed}), texts);
}

TEST_F(SubscriberStreamTest, BrokenDocumentWritesTheFailureLinesOncePerParserItStarts)
{
    const std::string failed = "Failed to parse XML data: ";
    const struct
    {
        const char* name;
        std::string document;
        std::vector<std::string> expectedPrefixes; //< Of every line, in order.
    } cases[] = {
        {"no root element, four parsers", "<!-- targetType alarmStatus tripwireRule vfdRule -->",
            {"Invalid XML format: No root element.", "Invalid XML format: No root element.",
                "Invalid XML format: No root element.", "Invalid XML format: No root element."}},
        {"does not parse, two parsers", "<config>alarmStatus targetType</config",
            {failed, "XML data: <config>alarmStatus targetType</config", failed,
                "XML data: <config>alarmStatus targetType</config"}},
        {"the address line comes first", "<config><serverAddress>http://a/</serverAddress>"
            "<smartType>VFD</smartType></config",
            {"Server address updated: http://a/", failed, "XML data: <config><serverAddress>"}},
    };
    for (const auto& c: cases)
    {
        for (const bool enableOutput: {false, true})
        {
            test::ScopedEnableOutput output(enableOutput);
            m_log.clear();
            Access::processMessage(*m_subscriber, c.document);
            std::vector<std::string> expected;
            for (const std::string& prefix: c.expectedPrefixes)
            {
                if (enableOutput || prefix.rfind("XML data: ", 0) != 0)
                    expected.push_back(prefix);
            }
            const auto messages = m_log.messages();
            ASSERT_EQ(expected.size(), messages.size())
                << "case: " << c.name << ", output " << enableOutput;
            for (size_t i = 0; i < expected.size(); ++i)
            {
                EXPECT_EQ(0u, messages[i].rfind(expected[i], 0))
                    << "case: " << c.name << ", output " << enableOutput << ", line " << i
                    << ": " << messages[i];
            }
            // Every parser reports the same failure of the library.
            std::vector<std::string> failures;
            for (const std::string& message: messages)
            {
                if (message.rfind(failed, 0) == 0)
                    failures.push_back(message);
            }
            for (const std::string& failure: failures)
                EXPECT_EQ(failures.front(), failure) << "case: " << c.name;
            EXPECT_TRUE(m_events.empty()) << "case: " << c.name;
        }
    }
}

TEST_F(SubscriberStreamTest, BufferThatALargeDocumentGrewIsGivenBack)
{
    docs::Target target;
    target.imageBytes = 3 * 1024 * 1024;
    const std::string large = docs::targetList(docs::Header(), {target}) + "\n<con";
    for (size_t at = 0; at < large.size(); at += 16 * 1024)
        feed(large.substr(at, 16 * 1024));
    ASSERT_EQ(std::vector<std::string>{"targets:1"}, m_events);
    EXPECT_EQ("\n\n<con", Access::buffer(*m_subscriber)) << "the head of the next document stays";
    EXPECT_LE(Access::bufferCapacity(*m_subscriber), 1024u * 1024u);

    // The stream goes on from the kept head.
    feed("fig><alarmStatusInfo/></config>");
    EXPECT_EQ((std::vector<std::string>{"targets:1", "alarm:"}), m_events);
}

/**
 * An alarm status (which its parser opens) of empty elements, whose parse makes at most `nodes`
 * nodes as the markup's bytes count them: 2 for each "<", 1 for each "=", and 1. At least 9,
 * and not 10.
 */
std::string alarmStatusOfNodesAtMost(size_t nodes)
{
    static const std::string kHead = "<config><alarmStatusInfo>";
    static const std::string kTail = "</alarmStatusInfo></config>";
    constexpr size_t kFrameNodes = 9; //< The four tags of the frame.
    std::string text = kHead;
    size_t left = nodes - kFrameNodes;
    if (left % 2 == 1)
    {
        text += "<a b=\"\"/>";
        left -= 3;
    }
    for (; left > 0; left -= 2)
        text += "<a/>";
    return text + kTail;
}

/** An alarm status of about `bytes` bytes of empty elements. */
std::string denseAlarmStatus(size_t bytes)
{
    return alarmStatusOfNodesAtMost(2 * (bytes / 4) - 17);
}

TEST_F(SubscriberStreamTest, ParserIsKeptForOrdinaryDocumentsOnlyNotAfterALongTextOrALargeTree)
{
    // Over 1 MiB of parsed text, within the node bound: a parser that keeps its pools would
    // keep that size.
    docs::Header longNamed;
    longNamed.deviceName = std::string(1024 * 1024, 'n');
    const std::string longText = docs::targetList(longNamed, std::vector<docs::Target>(1000));
    ASSERT_GT(longText.size(), 1024u * 1024u);
    const std::string ordinary = docs::targetList(docs::Header(), {docs::Target()});

    const std::string refusal = "Failed to parse XML data: more than 65536 nodes";
    const struct
    {
        const char* name;
        std::string document;
        bool kept;
        bool refused;
    } cases[] = {
        {"ordinary", ordinary, true, false},
        {"a text over 1 MiB", longText, false, false},
        {"131 KB of empty elements", denseAlarmStatus(131 * 1000), false, false},
        {"262 KB of empty elements", denseAlarmStatus(262 * 1000), false, false},
        {"a tree at the bound", alarmStatusOfNodesAtMost(Access::kMostNodesKept), true, false},
        {"a tree over the bound", alarmStatusOfNodesAtMost(Access::kMostNodesKept + 1), false,
            false},
        // Not parsed: the parser's pools did not grow.
        {"a text over the node bound", denseAlarmStatus(300 * 1000), true, true},
    };
    for (const auto& c: cases)
    {
        feed(ordinary);
        ASSERT_TRUE(Access::keepsParser(*m_subscriber)) << "case: " << c.name;
        m_events.clear();
        m_log.clear();
        feed(c.document);
        EXPECT_EQ(c.kept, Access::keepsParser(*m_subscriber)) << "case: " << c.name;
        EXPECT_EQ(c.refused, m_log.contains(refusal)) << "case: " << c.name;
        feed(ordinary);
        EXPECT_TRUE(Access::keepsParser(*m_subscriber)) << "case: " << c.name;
        ASSERT_FALSE(m_events.empty()) << "case: " << c.name;
        EXPECT_EQ("targets:1", m_events.back()) << "case: " << c.name;
    }
}

TEST(AlarmStatusOfNodesAtMost, MakesAsManyNodesAtMostAsAsked)
{
    for (const size_t nodes: {size_t{9}, size_t{11}, size_t{12}, Access::kMostNodesKept,
        Access::kMostNodesKept + 1})
    {
        const std::string text = alarmStatusOfNodesAtMost(nodes);
        netUtils::xml::Document document(text);
        ASSERT_NE(nullptr, document.open()) << "case: " << nodes;
        EXPECT_EQ(nodes, document.nodesAtMost()) << "case: " << nodes;
    }
}

TEST_F(SubscriberStreamTest, SelfClosingImageElementKeepsTheFaceMatch)
{
    docs::FaceMatch match;
    match.name = "Alice";
    std::string document = docs::faceMatch(docs::Header(), match);
    // An empty snapshot written before the album, the enrolled photo with its payload after it.
    document.insert(document.find("<albumInfo>"), "<targetBase64Data type=\"jpeg\" />");

    feed(document);
    EXPECT_EQ(std::vector<std::string>{"match:Alice"}, m_events);
}

TEST_F(SubscriberStreamTest, UnsetCallbackIsSkippedSilently)
{
    m_subscriber->m_onVfdDetectEvent = nullptr;
    Access::processMessage(*m_subscriber, docs::faceDetection(docs::Header(), {docs::Face()}));
    EXPECT_TRUE(m_events.empty());
    EXPECT_TRUE(m_log.messages().empty());
}

TEST_F(SubscriberStreamTest, ServerAddressDocumentUpdatesTheStoredAddress)
{
    Access::processMessage(*m_subscriber, docs::subscriptionAddress("http://10.1.2.3:9000/a"));
    EXPECT_EQ("http://10.1.2.3:9000/a", Access::serverAddress(*m_subscriber));
    EXPECT_EQ(std::vector<std::string>{"Server address updated: http://10.1.2.3:9000/a"},
        m_log.messages());

    m_log.clear();
    Access::processMessage(*m_subscriber, docs::subscriptionAddress(""));
    EXPECT_EQ("http://10.1.2.3:9000/a", Access::serverAddress(*m_subscriber));
    EXPECT_TRUE(m_log.messages().empty());
}

TEST_F(SubscriberStreamTest, ServerAddressLineEscapesControlCharactersOnly)
{
    const struct
    {
        const char* name;
        std::string address;
        std::string expectedLine;
    } cases[] = {
        {"forged line after a line feed",
            "http://10.0.0.1/\n[subscriber] [cam] [2024-01-01 00:00:00.000] Forged",
            "Server address updated: http://10.0.0.1/\\n[subscriber] [cam] "
            "[2024-01-01 00:00:00.000] Forged"},
        {"carriage return", "a\rb", "Server address updated: a\\rb"},
        {"other controls in hexadecimal", "a\x01" "b\x1b[31mc\x7f",
            "Server address updated: a\\x01b\\x1b[31mc\\x7f"},
        {"C1 control as its code point", "a\xC2\x9B" "31mb",
            "Server address updated: a\\u009b31mb"},
        {"tab and text stay", "a\tb \xC3\xA9\\n", "Server address updated: a\tb \xC3\xA9\\n"},
    };
    for (const auto& c: cases)
    {
        m_log.clear();
        Access::processMessage(*m_subscriber, docs::subscriptionAddress(c.address));
        EXPECT_EQ(std::vector<std::string>{c.expectedLine}, m_log.messages()) << "case: " << c.name;
        EXPECT_EQ(1u, m_log.lines().size()) << "case: " << c.name;
        // The unsubscription sends the address back as the camera wrote it.
        EXPECT_EQ(c.address, Access::serverAddress(*m_subscriber)) << "case: " << c.name;
    }
}

// Construction and init.

TEST(SubscriberInitTest, ChannelPortAndDeviceUrlLine)
{
    const struct
    {
        const char* name;
        std::string url;
        int channelNumber;
        std::string host;
        int shortPort;
        int channel;
        std::string line;
    } cases[] = {
        {"no port", "http://192.0.2.7/", 0, "192.0.2.7", 80, 1,
            "Device URL: http://192.0.2.7/, shortPort(HTTP): 80"},
        {"port and channel", "http://cam.local:8001/path", 3, "cam.local", 8001, 4,
            "Device URL: http://cam.local:8001/path, shortPort(HTTP): 8001"},
        {"password in the URL is masked", "http://admin:hunter2@192.0.2.8:81/", 0,
            "192.0.2.8", 81, 1, "Device URL: http://admin:***@192.0.2.8:81/, shortPort(HTTP): 81"},
    };
    for (const bool diagnostics: {false, true})
    {
        test::ScopedEnableOutput output(diagnostics);
        for (const auto& c: cases)
        {
            test::LogCapture log;
            auto subscriber = std::make_shared<Vigrel::Subscriber>();
            subscriber->init("id", c.url, c.channelNumber, "user", "pass");
            EXPECT_EQ(c.host, Access::host(*subscriber)) << "case: " << c.name;
            EXPECT_EQ(c.shortPort, Access::shortPort(*subscriber)) << "case: " << c.name;
            EXPECT_EQ(c.channel, Access::channel(*subscriber)) << "case: " << c.name;
            std::vector<std::string> expected{c.line};
            if (diagnostics)
                expected.push_back("State -> 1  Initializing...");
            EXPECT_EQ(expected, log.messages()) << "case: " << c.name;
            EXPECT_EQ(std::string::npos, log.text().find("hunter2")) << "case: " << c.name;
        }
    }
}

TEST(SubscriberInitTest, StateLineOnlyWithDiagnosticOutput)
{
    auto subscriber = std::make_shared<Vigrel::Subscriber>();
    subscriber->init("id", "http://192.0.2.7/", 0, "", "");
    {
        test::ScopedEnableOutput output(true);
        test::LogCapture log;
        subscriber->updateState(Vigrel::ConnectionState::GettingPortConfig, "Getting port config");
        subscriber->updateState(Vigrel::ConnectionState::Reconnecting, "");
        EXPECT_EQ((std::vector<std::string>{"State -> 2  Getting port config", "State -> 102"}),
            log.messages());
        EXPECT_EQ("[subscriber] [192.0.2.7] ", log.lines().at(0).substr(0, 25));
    }
    {
        test::ScopedEnableOutput output(false);
        test::LogCapture log;
        subscriber->updateState(Vigrel::ConnectionState::GettingPortConfig, "Getting port config");
        EXPECT_TRUE(log.text().empty());
    }
}

TEST(SubscriberInitTest, StopOfASubscriberNeverRunDoesNothing)
{
    test::LogCapture log;
    auto subscriber = std::make_shared<Vigrel::Subscriber>();
    subscriber->init("id", "http://192.0.2.7/", 0, "", "");
    log.clear();
    subscriber->stop();
    subscriber.reset();
    EXPECT_TRUE(log.text().empty());
}

} // namespace
