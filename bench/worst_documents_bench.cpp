// The plugin's own work after the parse, on the costliest camera document of each kind that the
// parsing bounds let through: as many items as the node bound allows, the longest texts that the
// subscriber's buffer holds, wanted elements behind every other node the bound leaves, and
// targets of an unknown kind with the diagnostic output on. Each iteration times, on this
// thread's CPU clock, a bare tinyxml2 parse of the text and then what the plugin does with it:
// the count and the parse, the parser, and the device agent's build and hand-over of the record
// (to a handler that drops it; the log lines go to a stream that drops them). Counter
// "vs_bare_parse": the second over the first. A document that a bound refuses is skipped, with
// the refusal.
//
// Where the work could grow with targets times bytes (the mac, the unknown-kind output), the
// shape also comes shorter (a 256 KiB mac; the unknown kinds without a long text), at a size at
// which such work still takes seconds, not minutes.

#include <time.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>
#include <nx/kit/debug.h>
#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/device_info.h>
#include <nx/sdk/helpers.h>
#include <tinyxml2.h>

#include "../tests/support/device_agent_test_access.h"
#include "Integration/device_agent.h"
#include "Network/netUtils.h"
#include "Network/xml_reading.h"
#include "camera_constants.h"
#include "ini.h"

namespace {

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
using Access = Vigrel::DeviceAgentTestAccess;
namespace xml = netUtils::xml;

constexpr int kChannel = 1;
constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;
/** The most that the subscriber keeps of one document or answer: its buffer's limit. */
constexpr size_t kLongestDocumentBytes = 16 * kMiB;
/** Of every document: what a camera document has besides what makes it costly. */
constexpr size_t kFixedPartBytes = 4 * kKiB;
/** The longest mac where today's parse of the whole list takes seconds, not minutes. */
constexpr size_t kLongMacBytes = 256 * kKiB;
/** The targets beside the longest mac; a few hundred nodes stay for the rest. */
constexpr size_t kTargetsBesideLongMac = 65000;
/** A document that is timed once in an iteration is parsed bare this often, for the mean. */
constexpr int kBareParsesPerIteration = 4;

std::string document(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config version=\"1.7\" xmlns=\""
        + kCameraApiNamespace + "\">\n" + body + "</config>\n";
}

std::string repeated(const std::string& piece, size_t times)
{
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

/**
 * The text that `make(n)` gives for the most n that keeps it within the node bound, where each
 * n adds `nodesPerPiece` nodes.
 */
std::string atNodeBound(const std::function<std::string(size_t)>& make, size_t nodesPerPiece)
{
    const size_t fixedNodes = xml::measureMarkup(make(0)).nodes;
    return make((xml::kMaxNodes - fixedNodes) / nodesPerPiece);
}

/** A text of `bytes` bytes that holds no hexadecimal digit, no markup and no reference. */
std::string plainText(size_t bytes)
{
    return std::string(bytes, 'z');
}

std::string pushHeader(const char* smartType, const std::string& mac = "00:1A:2B:3C:4D:5E",
    const std::string& deviceName = "Brelo IPC")
{
    return std::string("<smartType>") + smartType + "</smartType>\n"
        "<subscribeOption>TARGET</subscribeOption>\n"
        "<currentTime>1765875600123456</currentTime>\n"
        "<mac>" + mac + "</mac>\n"
        "<deviceName>" + deviceName + "</deviceName>\n"
        "<channelId>1</channelId>\n";
}

/** One full target, then `emptyTargets` targets of one node each: every one is built. */
std::string targetList(size_t emptyTargets, const std::string& mac = "00:1A:2B:3C:4D:5E",
    const std::string& deviceName = "Brelo IPC")
{
    return document(pushHeader("PEA", mac, deviceName) + "<traject type=\"list\">\n"
        "<item><targetType>person</targetType><targetId>1</targetId>"
        "<rect><x1>1000</x1><y1>2000</y1><x2>3000</x2><y2>4000</y2></rect></item>\n"
        + repeated("<item/>", emptyTargets) + "\n</traject>\n");
}

std::string mostTargets()
{
    return atNodeBound([](size_t n) { return targetList(n); }, 1);
}

std::string longMac(size_t macBytes)
{
    return targetList(kTargetsBesideLongMac, plainText(macBytes));
}

/** The longest mac that the buffer holds beside the targets. */
std::string longestMac()
{
    const size_t rest = longMac(0).size();
    return longMac(kLongestDocumentBytes - rest);
}

/**
 * Targets of a kind the plugin does not know (no target type), as many as the node bound allows,
 * in a document of `bytes` bytes: the diagnostic output shows the whole document.
 */
std::string unknownKinds(size_t bytes)
{
    const size_t targets = xml::kMaxNodes - xml::measureMarkup(targetList(0)).nodes;
    const std::string deviceName = "Brelo IPC";
    const size_t shortest = targetList(targets).size();
    return targetList(targets, "00:1A:2B:3C:4D:5E",
        deviceName + plainText(bytes > shortest ? bytes - shortest : 0));
}

std::string alarmDocument(const std::string& alarms,
    const std::string& dataTime = "2026-12-16 09:00:00", const std::string& deviceName = "Brelo IPC")
{
    return document("<alarmStatusInfo>\n"
        "<tripwireAlarm type=\"boolean\" id=\"1\">true</tripwireAlarm>\n" + alarms
        + "</alarmStatusInfo>\n"
        "<dataTime>" + dataTime + "</dataTime>\n"
        "<deviceInfo><deviceName>" + deviceName + "</deviceName><ipAddress>192.0.2.10</ipAddress>"
        "<macAddress>00:1A:2B:3C:4D:5E</macAddress></deviceInfo>\n");
}

/** Alarms of one node each (no id: the channel's own; no text: stopped), the last name tried. */
std::string mostAlarms()
{
    return atNodeBound(
        [](size_t n) { return alarmDocument(repeated("<vfdmatchAlarm/>", n)); }, 1);
}

/** Two texts that the parser copies, each half of what the buffer holds. */
std::string longestAlarmTexts()
{
    const size_t text = (kLongestDocumentBytes - kFixedPartBytes) / 2;
    return alarmDocument("", plainText(text), plainText(text));
}

/**
 * A face match whose elements stand behind `before` in the root and `inAlbum` in the album,
 * with the texts given.
 */
std::string faceMatch(const std::string& before, const std::string& inAlbum,
    const std::string& name = "Ann Example", const std::string& remarks = "visitor",
    const std::string& mac = "00:1A:2B:3C:4D:5E")
{
    return document(before + pushHeader("VFD_MATCH", mac)
        + "<snapTime>1765875600100000</snapTime>\n"
        "<snapPicId>4711</snapPicId>\n"
        "<similarity>87</similarity>\n"
        "<albumInfo>" + inAlbum + "<personId>5</personId><presonListType>whiteList</presonListType>"
        "<name>" + name + "</name><sex>female</sex><age>34</age><tel>555-0100</tel>"
        "<res>" + remarks + "</res></albumInfo>\n"
        "<snapInfo><quality>66</quality></snapInfo>\n");
}

/** Every element that the parser looks for behind as many others as the bound allows. */
std::string faceMatchBehindOthers()
{
    return atNodeBound([](size_t n) { return faceMatch(repeated("<a/>", n), ""); }, 1);
}

/** The texts that the parser and the agent copy, and the mac, at the buffer's length. */
std::string longestFaceMatchTexts()
{
    const size_t text = (kLongestDocumentBytes - kFixedPartBytes) / 3;
    return faceMatch("", "", plainText(text), plainText(text), plainText(text));
}

/** The first face's fields as the camera names them, with values that read. */
std::string faceFields()
{
    static const char* const kFields[][2] = {
        {"age", "adult"}, {"sex", "female"}, {"glasses", "none"}, {"wearmask", "no"},
        {"feature_score", "0.75"}, {"eye_dist", "42"}, {"pose_est_score", "88"},
        {"illumination", "70"}, {"faceliveness", "1"}, {"completeness", "95"},
        {"comprehensive_score", "91.5"},
    };
    std::string text = "<targetId>7</targetId><leftTop><x>1000</x><y>2000</y></leftTop>"
        "<rightBottom><x>3000</x><y>4000</y></rightBottom>";
    for (const auto& field: kFields)
        text += std::string("<") + field[0] + ">" + field[1] + "</" + field[0] + ">";
    return text;
}

std::string faceDetection(const std::string& inItem)
{
    return document(pushHeader("VFD") + "<listInfo type=\"list\" count=\"1\"><item>" + inItem
        + faceFields() + "</item></listInfo>\n");
}

/** The first face's fields, each looked for behind as many others as the bound allows. */
std::string faceDetectionBehindOthers()
{
    return atNodeBound([](size_t n) { return faceDetection(repeated("<a/>", n)); }, 1);
}

/** One region of `points` points of one node each (both coordinates missing: 0), three more. */
std::string ruleChange(size_t points)
{
    const std::string region =
        "<item><point><item><x>1000</x><y>1000</y></item><item><x>9000</x><y>1000</y></item>"
        "<item><x>5000</x><y>9000</y></item></point></item>\n";
    const std::string line = "<item><line><x1>1000</x1><y1>2000</y1><x2>9000</x2><y2>2500</y2>"
        "<Direct>3</Direct></line></item>\n";
    return document("<channelId>1</channelId>\n"
        "<perimeterRule><enable>true</enable><boundaryPara>\n"
        "<item><point>" + repeated("<item/>", points) + "</point></item>\n"
        + repeated(region, 3) + "</boundaryPara></perimeterRule>\n"
        "<tripwireRule><enable>true</enable><linePara>\n" + repeated(line, 4)
        + "</linePara></tripwireRule>\n");
}

std::string mostRulePoints()
{
    return atNodeBound(&ruleChange, 1);
}

std::string vfdRuleChange(const std::string& before)
{
    return document("<channelId>1</channelId><vfdRule>" + before + "<enable>true</enable>"
        "<rect><x1>1000</x1><y1>1000</y1><x2>9000</x2><y2>9000</y2></rect></vfdRule>\n");
}

std::string vfdRuleBehindOthers()
{
    return atNodeBound([](size_t n) { return vfdRuleChange(repeated("<a/>", n)); }, 1);
}

/** A perimeter configuration answer: one region of `points` points of one node each. */
std::string perimeterConfig(size_t points)
{
    const std::string region = "<item><point><item><X>1000</X><Y>1000</Y></item>"
        "<item><X>9000</X><Y>1000</Y></item><item><X>5000</X><Y>9000</Y></item></point></item>\n";
    return document("<perimeter><switch>true</switch><regionInfo>\n"
        "<item><point>" + repeated("<item/>", points) + "</point></item>\n"
        + repeated(region, 3) + "</regionInfo></perimeter>\n");
}

std::string mostConfigPoints()
{
    return atNodeBound(&perimeterConfig, 1);
}

std::string tripwireConfig(const std::string& before)
{
    const std::string line = "<item><direction>rightortop</direction>"
        "<startPoint><X>1000</X><Y>2000</Y></startPoint><endPoint><X>9000</X><Y>2500</Y></endPoint>"
        "</item>\n";
    return document("<tripwire>" + before + "<switch>true</switch><lineInfo>\n"
        + repeated(line, 4) + "</lineInfo></tripwire>\n");
}

std::string tripwireBehindOthers()
{
    return atNodeBound([](size_t n) { return tripwireConfig(repeated("<a/>", n)); }, 1);
}

std::string vfdConfig(const std::string& before, const std::string& mode = "0")
{
    return document("<vfd>" + before + "<switch>true</switch>"
        "<detectAlarmMode>" + mode + "</detectAlarmMode>"
        "<alarmHoldTime>1</alarmHoldTime><maxFaceFrame>5000</maxFaceFrame>"
        "<minFaceFrame>300</minFaceFrame>"
        "<regionInfo><item><X1>1000</X1><Y1>1000</Y1><X2>9000</X2><Y2>9000</Y2></item>"
        "</regionInfo></vfd>\n");
}

std::string vfdConfigBehindOthers()
{
    return atNodeBound([](size_t n) { return vfdConfig(repeated("<a/>", n)); }, 1);
}

std::string longestVfdMode()
{
    return vfdConfig("", plainText(kLongestDocumentBytes - kFixedPartBytes));
}

/** The port answer: the subscriber keeps the number; nothing reaches the agent. */
std::string portConfig(const std::string& before)
{
    return document("<port>" + before + "<longPollingPort>8080</longPollingPort></port>\n");
}

std::string portBehindOthers()
{
    return atNodeBound([](size_t n) { return portConfig(repeated("<a/>", n)); }, 1);
}

/** A handler that takes every packet and drops it, as a host that keeps up does. */
class DroppingHandler:
    public nx::sdk::RefCountable<nx::sdk::analytics::IDeviceAgent::IHandler>
{
public:
    void handleMetadata(nx::sdk::analytics::IMetadataPacket* /*packet*/) override {}
    void handleIntegrationDiagnosticEvent(nx::sdk::IIntegrationDiagnosticEvent* /*event*/) override
    {
    }
};

/** The log lines' stream while a benchmark runs: it takes every byte and keeps none. */
class DroppingLog: public std::streambuf
{
public:
    DroppingLog() { nx::kit::debug::setStream(&m_stream); }
    ~DroppingLog() override { nx::kit::debug::setStream(nullptr); }

protected:
    std::streamsize xsputn(const char* /*text*/, std::streamsize size) override { return size; }
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }

private:
    std::ostream m_stream{this};
};

/** A device agent as the engine makes it, with a handler that drops what it is given. */
class Agent
{
public:
    Agent()
    {
        auto info = nx::sdk::makePtr<nx::sdk::DeviceInfo>();
        info->setId("bench");
        info->setVendor("Brelo");
        info->setModel("Q-Arc 4");
        info->setUrl("http://192.0.2.1");
        info->setChannelNumber(kChannel - 1);
        m_agent = nx::sdk::toPtr(new Vigrel::DeviceAgent(info.get()));
        m_agent->setHandler(m_handler.get());
    }

    ~Agent() { m_agent->setHandler(nullptr); }

    Vigrel::DeviceAgent& operator*() { return *m_agent; }

private:
    const nx::sdk::Ptr<DroppingHandler> m_handler = nx::sdk::makePtr<DroppingHandler>();
    nx::sdk::Ptr<Vigrel::DeviceAgent> m_agent;
};

/** Whether the parser gave a record, which the agent then took. */
using OurWork = std::function<bool(const std::string& text, Vigrel::DeviceAgent& agent)>;

/**
 * The parser, then the agent with its record. A parser of pushed documents reads a document that
 * the subscriber opened with its parser; a configuration answer's parser opens the text itself.
 */
template<typename Record, typename Parse, typename Deliver>
OurWork ourWork(Parse parse, Deliver deliver)
{
    return [parse, deliver](const std::string& text, Vigrel::DeviceAgent& agent)
        {
            Record record{};
            if constexpr (std::is_invocable_v<Parse, xml::Document&, Record&>)
            {
                tinyxml2::XMLDocument parser(
                    /*processEntities*/ true, tinyxml2::PRESERVE_WHITESPACE);
                xml::Document document(text, parser);
                if (!parse(document, record))
                    return false;
            }
            else if (!parse(text, record))
            {
                return false;
            }
            deliver(agent, record);
            return true;
        };
}

const OurWork kTargetList = ourWork<PEAResult>(
    [](xml::Document& document, PEAResult& result)
    {
        return netUtils::parsePEATrajectoryData(
            kChannel, document, result, Vigrel::ini().enableOutput);
    },
    &Access::targets);

const OurWork kAlarmStatus = ourWork<AlarmStatus>(
    [](xml::Document& document, AlarmStatus& status)
    {
        return netUtils::parseAlarmStatus(kChannel, document, status);
    },
    &Access::alarms);

const OurWork kFaceMatch = ourWork<VfdMatchEvent>(
    [](xml::Document& document, VfdMatchEvent& event)
    {
        return netUtils::parseVfdMatchEvent(kChannel, document, event);
    },
    &Access::faceMatch);

/** Face detections give no metadata: the parser is all. */
const OurWork kFaceDetection = ourWork<VfdDetectEvent>(
    [](xml::Document& document, VfdDetectEvent& event)
    {
        return netUtils::parseVfdDetectEvent(kChannel, document, event);
    },
    [](Vigrel::DeviceAgent&, const VfdDetectEvent&) {});

struct RuleChange
{
    TripwireConfig tripwire;
    PerimeterConfig perimeter;
};

const OurWork kRuleChange = ourWork<RuleChange>(
    [](xml::Document& document, RuleChange& change)
    {
        return netUtils::parsePEAConfigChange(
            kChannel, document, change.tripwire, change.perimeter);
    },
    [](Vigrel::DeviceAgent& agent, const RuleChange& change)
    {
        Access::tripwire(agent, change.tripwire);
        Access::perimeter(agent, change.perimeter);
    });

const OurWork kVfdRuleChange = ourWork<SmartVfdConfig>(
    [](xml::Document& document, SmartVfdConfig& config)
    {
        return netUtils::parseVfdConfigChange(kChannel, document, config);
    },
    &Access::vfd);

const OurWork kPerimeterConfig = ourWork<PerimeterConfig>(
    [](const std::string& text, PerimeterConfig& config)
    {
        return netUtils::parsePerimeterConfig(text, config);
    },
    &Access::perimeter);

const OurWork kTripwireConfig = ourWork<TripwireConfig>(
    [](const std::string& text, TripwireConfig& config)
    {
        return netUtils::parseTripwireConfig(text, config);
    },
    &Access::tripwire);

const OurWork kVfdConfig = ourWork<SmartVfdConfig>(
    [](const std::string& text, SmartVfdConfig& config)
    {
        return netUtils::parseSmartVfdConfig(text, config);
    },
    &Access::vfd);

std::chrono::nanoseconds threadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void bareParse(const std::string& text)
{
    tinyxml2::XMLDocument parsed(/*processEntities*/ true, tinyxml2::PRESERVE_WHITESPACE);
    parsed.Parse(text.c_str(), text.size());
    benchmark::DoNotOptimize(parsed.FirstChildElement());
}

const OurWork kPortConfig = ourWork<int>(
    [](const std::string& text, int& port) { return netUtils::parsePortConfig(text, port); },
    [](Vigrel::DeviceAgent&, int) {});

/** The diagnostic output on for one benchmark, as `enableOutput=true` in the .ini file sets it. */
class DiagnosticOutput
{
public:
    explicit DiagnosticOutput(bool on): m_was(Vigrel::ini().enableOutput)
    {
        Vigrel::ini().enableOutput = on;
    }
    ~DiagnosticOutput() { Vigrel::ini().enableOutput = m_was; }

private:
    const bool m_was;
};

void BM_WorstDocument(benchmark::State& state, std::string (*make)(), const OurWork* work,
    bool diagnosticOutput)
{
    const std::string text = make();
    const std::string refusal = xml::markupRefusal(text);
    if (!refusal.empty())
    {
        state.SkipWithError(("refused: " + refusal).c_str());
        return;
    }
    const DroppingLog log;
    const DiagnosticOutput output(diagnosticOutput);
    Agent agent;
    std::chrono::nanoseconds bareCpu{0};
    std::chrono::nanoseconds ourCpu{0};
    bool delivered = true;
    bareParse(text); //< The first parse of a large text also pays for the memory's first use.
    for (auto _: state)
    {
        const auto start = threadCpuTime();
        for (int i = 0; i < kBareParsesPerIteration; ++i)
            bareParse(text);
        const auto middle = threadCpuTime();
        delivered = (*work)(text, *agent) && delivered;
        ourCpu += threadCpuTime() - middle;
        bareCpu += (middle - start) / kBareParsesPerIteration;
    }
    if (!delivered)
        state.SkipWithError("the parser gave no record");
    const double iterations = double(state.iterations());
    state.counters["doc_bytes"] = double(text.size());
    state.counters["nodes"] = double(xml::measureMarkup(text).nodes);
    state.counters["bare_parse_ms"] = double(bareCpu.count()) / 1e6 / iterations;
    state.counters["ours_ms"] = double(ourCpu.count()) / 1e6 / iterations;
    state.counters["vs_bare_parse"] = double(ourCpu.count()) / double(bareCpu.count());
}

#define QARC_WORST_DOCUMENT(name, make, work, diagnosticOutput) \
    BENCHMARK_CAPTURE(BM_WorstDocument, name, make, &work, diagnosticOutput) \
        ->Unit(benchmark::kMillisecond)

QARC_WORST_DOCUMENT(target_list/most_targets, &mostTargets, kTargetList, false);
QARC_WORST_DOCUMENT(target_list/long_mac_256KiB,
    []() { return longMac(kLongMacBytes); }, kTargetList, false);
QARC_WORST_DOCUMENT(target_list/longest_mac, &longestMac, kTargetList, false);
QARC_WORST_DOCUMENT(target_list/unknown_kinds_output_on, &mostTargets, kTargetList, true);
QARC_WORST_DOCUMENT(target_list/unknown_kinds_output_on_longest,
    []() { return unknownKinds(kLongestDocumentBytes); }, kTargetList, true);
QARC_WORST_DOCUMENT(alarm_status/most_alarms, &mostAlarms, kAlarmStatus, false);
QARC_WORST_DOCUMENT(alarm_status/longest_texts, &longestAlarmTexts, kAlarmStatus, false);
QARC_WORST_DOCUMENT(face_match/behind_others, &faceMatchBehindOthers, kFaceMatch, false);
QARC_WORST_DOCUMENT(face_match/longest_texts, &longestFaceMatchTexts, kFaceMatch, false);
QARC_WORST_DOCUMENT(face_detection/behind_others, &faceDetectionBehindOthers, kFaceDetection,
    false);
QARC_WORST_DOCUMENT(rule_change/most_points, &mostRulePoints, kRuleChange, false);
QARC_WORST_DOCUMENT(vfd_rule_change/behind_others, &vfdRuleBehindOthers, kVfdRuleChange, false);
QARC_WORST_DOCUMENT(perimeter_config/most_points, &mostConfigPoints, kPerimeterConfig, false);
QARC_WORST_DOCUMENT(tripwire_config/behind_others, &tripwireBehindOthers, kTripwireConfig, false);
QARC_WORST_DOCUMENT(vfd_config/behind_others, &vfdConfigBehindOthers, kVfdConfig, false);
QARC_WORST_DOCUMENT(vfd_config/longest_text, &longestVfdMode, kVfdConfig, false);
QARC_WORST_DOCUMENT(port_config/behind_others, &portBehindOthers, kPortConfig, false);

} // namespace

BENCHMARK_MAIN();
