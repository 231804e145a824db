// Cost of the pushed-document parsers and of the image filter, each beside a bare tinyxml2
// parse of the same text, so that the parser's own share can be read off.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include "Network/netUtils.h"

namespace {

// Channel number passed to every parser call; each generated document names channelId 1 as well.
constexpr int kChannel = 1;
constexpr size_t kMiB = 1024 * 1024;

// Wraps `body` in an XML declaration and a single config root element, so every generated text is
// a complete document that tinyxml2 can parse on its own.
std::string document(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<config version=\"1.7\" xmlns=\"http://www.ipc.com/ver10\">\n" + body + "</config>\n";
}

std::string imagePayload(size_t size)
{
    std::string text;
    // Reserving first means that appending `size` characters one at a time reallocates at most
    // once.
    text.reserve(size);
    for (size_t i = 0; i < size; ++i)
        text += netUtils::base64_chars[(i * 31 + 7) % netUtils::base64_chars.size()];
    return text;
}

std::string target(int id, const std::string& image)
{
    // The id fills both targetId and stayTime, and the rectangle moves 500 to the right per
    // target: id 2 gives x1 2000 and x2 2800.
    const std::string n = std::to_string(id);
    return "  <item>\n"
        "    <targetId>" + n + "</targetId>\n"
        "    <targetType>person</targetType>\n"
        "    <rect><x1>" + std::to_string(1000 + id * 500) + "</x1><y1>2000</y1>"
        "<x2>" + std::to_string(1800 + id * 500) + "</x2><y2>6000</y2></rect>\n"
        "    <targetImageData>\n"
        "      <targetType>person</targetType>\n"
        "      <targetBase64Data type=\"jpeg\">" + image + "</targetBase64Data>\n"
        "    </targetImageData>\n"
        "    <speed>0</speed><direction>none</direction><stayTime>" + n + "</stayTime>\n"
        "  </item>\n";
}

std::string targetList(int targets, size_t imageSize)
{
    std::string items;
    for (int id = 1; id <= targets; ++id)
        items += target(id, imageSize ? imagePayload(imageSize) : "[BASE64_DATA]");
    // The traject count attribute is the same number as the items generated above.
    return document(
        "<smartType>PEA</smartType>\n"
        "<subscribeOption>TARGET</subscribeOption>\n"
        "<currentTime>1765875600123456</currentTime>\n"
        "<mac>58:5b:69:01:02:03</mac>\n"
        "<deviceName>Yard camera</deviceName>\n"
        "<sn>QA0123456789</sn>\n"
        "<channelId>1</channelId>\n"
        "<traject count=\"" + std::to_string(targets) + "\">\n" + items + "</traject>\n");
}

std::string faceMatch(size_t imageSize)
{
    // Two images of imageSize bytes each: with 60 KiB per image the document is a little over 120
    // KiB, which is where the "120K" benchmark names come from.
    return document(
        "<smartType>VFD_MATCH</smartType>\n"
        "<subscribeOption>MATCH</subscribeOption>\n"
        "<currentTime>1765875600123456</currentTime>\n"
        "<mac>58:5b:69:01:02:03</mac>\n"
        "<deviceName>Lobby camera</deviceName>\n"
        "<channelId>1</channelId>\n"
        "<snapTime>1765875600100000</snapTime>\n"
        "<snapPicId>4711</snapPicId>\n"
        "<similarity>87</similarity>\n"
        "<snapInfo><quality>66</quality>"
        "<sourceBase64Data>" + imagePayload(imageSize) + "</sourceBase64Data></snapInfo>\n"
        "<albumInfo><personId>5</personId><presonListType>whiteList</presonListType>"
        "<name>Ann Example</name><sex>female</sex><age>34</age><tel>555-0100</tel>"
        "<res>visitor</res>"
        "<targetBase64Data>" + imagePayload(imageSize) + "</targetBase64Data></albumInfo>\n");
}

std::string alarmStatus()
{
    return document(
        "<alarmStatusInfo>\n"
        "  <tripwireAlarm id=\"1\">true</tripwireAlarm>\n"
        "  <perimeterAlarm id=\"1\">false</perimeterAlarm>\n"
        "  <vfdAlarm id=\"1\">false</vfdAlarm>\n"
        "  <vfdmatchAlarm id=\"1\">false</vfdmatchAlarm>\n"
        "  <tripwireAlarm id=\"2\">false</tripwireAlarm>\n"
        "  <motionAlarm id=\"1\">false</motionAlarm>\n"
        "</alarmStatusInfo>\n"
        "<dataTime>2026-12-16 09:00:00</dataTime>\n"
        "<deviceInfo><deviceName>Yard camera</deviceName><ipAddress>192.0.2.10</ipAddress>"
        "<macAddress>58:5b:69:01:02:03</macAddress></deviceInfo>\n");
}

std::string ruleChange()
{
    std::string regions;
    std::string lines;
    // Four perimeter regions of six points each and four tripwire lines; i shifts them down, so i
    // = 1 gives points with y 2500 and a line from y 3000 to y 3500.
    for (int i = 0; i < 4; ++i)
    {
        std::string points;
        for (int p = 0; p < 6; ++p)
        {
            points += "<item><x>" + std::to_string(1000 + 1000 * p) + "</x><y>"
                + std::to_string(2000 + 500 * i) + "</y></item>";
        }
        regions += "<item><point type=\"list\" count=\"6\">" + points + "</point></item>\n";
        lines += "<item><line><x1>1000</x1><y1>" + std::to_string(2000 + 1000 * i)
            + "</y1><x2>9000</x2><y2>" + std::to_string(2500 + 1000 * i)
            + "</y2><Direct>3</Direct></line></item>\n";
    }
    return document("<channelId>1</channelId>\n"
        "<perimeterRule><enable>true</enable><boundaryPara type=\"list\" count=\"4\">\n"
        + regions + "</boundaryPara></perimeterRule>\n"
        "<tripwireRule><enable>true</enable><linePara type=\"list\" count=\"4\">\n"
        + lines + "</linePara></tripwireRule>\n");
}

std::string faceDetection()
{
    return document(
        "<smartType>VFD</smartType>\n"
        "<subscribeOption>FACE</subscribeOption>\n"
        "<currentTime>1765875600123456</currentTime>\n"
        "<mac>58:5b:69:01:02:03</mac>\n"
        "<deviceName>Door camera</deviceName>\n"
        "<channelId>1</channelId>\n"
        "<listInfo type=\"list\" count=\"1\"><item><targetId>7</targetId>"
        "<leftTop><x>1000</x><y>2000</y></leftTop>"
        "<rightBottom><x>3000</x><y>4000</y></rightBottom>"
        "<age>adult</age><sex>female</sex><glasses>none</glasses><wearmask>no</wearmask>"
        "<feature_score>0.75</feature_score><eye_dist>42</eye_dist>"
        "<pose_est_score>88</pose_est_score><illumination>70</illumination>"
        "<faceliveness>1</faceliveness><completeness>95</completeness>"
        "<comprehensive_score>91.5</comprehensive_score>"
        "<sourceBase64Data>[BASE64_DATA]</sourceBase64Data></item></listInfo>\n");
}

/** Image-heavy documents of about `size` bytes: targets with 64 KiB pictures each. */
std::string imageHeavyDocument(size_t size)
{
    constexpr size_t kImageSize = 64 * 1024;
    // The target count is size / 64 KiB rounded down: 1 MiB gives 16 targets and 40 MiB gives 640,
    // while any size under 64 KiB gives none; the markup makes the text a little larger than
    // `size`.
    return targetList(static_cast<int>(size / kImageSize), kImageSize);
}

void reportBytes(benchmark::State& state, size_t bytes)
{
    // Iterations times the document size lets the framework report bytes per second; the docBytes
    // counter shows the size of a single document.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["docBytes"] = static_cast<double>(bytes);
}

template<typename Parse>
void runParser(benchmark::State& state, const std::string& text, Parse parse)
{
    // Handing the result to DoNotOptimize keeps the compiler from dropping a call whose result
    // would otherwise go unused.
    for (auto _: state)
        benchmark::DoNotOptimize(parse(text));
    reportBytes(state, text.size());
}

void runBareParse(benchmark::State& state, const std::string& text)
{
    for (auto _: state)
    {
        // A new document is built on each iteration, so its construction and teardown are timed
        // along with Parse; entities are processed and whitespace is preserved.
        tinyxml2::XMLDocument xmlDocument(true, tinyxml2::PRESERVE_WHITESPACE);
        benchmark::DoNotOptimize(xmlDocument.Parse(text.c_str()));
    }
    reportBytes(state, text.size());
}

// A typical document of each kind as the parser receives it (already filtered).
struct ParserCase
{
    // The part before the first '_' also names the bare-parse benchmark registered beside this
    // one, so every name needs a '_'.
    const char* name;
    std::string text;
    // The lambdas below capture nothing, so they convert to this plain function pointer; each
    // returns what its parser returns.
    bool (*parse)(const std::string& text);
};

const std::vector<ParserCase>& parserCases()
{
    // Static, so every document is built and filtered once, on the first call and outside any
    // timed loop; the elements stay alive for the benchmark lambdas that refer to them.
    static const std::vector<ParserCase> cases = {
        {"TargetList_parsePEATrajectoryData", netUtils::filterBase64Nodes(targetList(5, 0)),
            [](const std::string& text)
            {
                // A fresh, empty result on each call, so every iteration pays for filling it from
                // scratch.
                PEAResult result;
                return netUtils::parsePEATrajectoryData(kChannel, text, result);
            }},
        {"AlarmStatus_parseAlarmStatus", alarmStatus(),
            [](const std::string& text)
            {
                AlarmStatus status;
                return netUtils::parseAlarmStatus(kChannel, text, status);
            }},
        {"FaceMatch_parseVfdMatchEvent", netUtils::filterBase64Nodes(faceMatch(60 * 1024)),
            [](const std::string& text)
            {
                VfdMatchEvent event;
                return netUtils::parseVfdMatchEvent(kChannel, text, event);
            }},
        {"FaceDetection_parseVfdDetectEvent", faceDetection(),
            [](const std::string& text)
            {
                VfdDetectEvent event;
                return netUtils::parseVfdDetectEvent(kChannel, text, event);
            }},
        {"RuleChange_parsePEAConfigChange", ruleChange(),
            [](const std::string& text)
            {
                TripwireConfig tripwire;
                PerimeterConfig perimeter;
                return netUtils::parsePEAConfigChange(kChannel, text, tripwire, perimeter);
            }},
        {"VfdRuleChange_parseVfdConfigChange", document("<channelId>1</channelId><vfdRule>"
            "<enable>true</enable><rect><x1>1000</x1><y1>1000</y1><x2>9000</x2><y2>9000</y2>"
            "</rect></vfdRule>\n"),
            [](const std::string& text)
            {
                SmartVfdConfig config;
                return netUtils::parseVfdConfigChange(kChannel, text, config);
            }},
    };
    return cases;
}

/** Each parser and, beside it, the bare parse of the same text. */
void registerParserBenchmarks()
{
    for (const ParserCase& parserCase: parserCases())
    {
        benchmark::RegisterBenchmark(parserCase.name,
            [&parserCase](benchmark::State& state)
            {
                runParser(state, parserCase.text, parserCase.parse);
            });
        // The name is cut at the first '_': "FaceMatch_parseVfdMatchEvent" becomes
        // "FaceMatch_bareTinyxml2". Every case name here contains a '_', so strchr always finds
        // one.
        const std::string bareName =
            std::string(parserCase.name, std::strchr(parserCase.name, '_')) + "_bareTinyxml2";
        benchmark::RegisterBenchmark(bareName.c_str(),
            [&parserCase](benchmark::State& state) { runBareParse(state, parserCase.text); });
    }
}

const std::string& typicalFaceMatch()
{
    // The same filtered text as the FaceMatch parser case, built once on first use.
    static const std::string text = netUtils::filterBase64Nodes(faceMatch(60 * 1024));
    return text;
}

// The filter on raw documents; the bare parse beside each runs on the filtered text.

void runFilter(benchmark::State& state, const std::string& raw)
{
    // The filter runs on the raw, unfiltered text, and the bytes reported are the raw size.
    for (auto _: state)
        benchmark::DoNotOptimize(netUtils::filterBase64Nodes(raw));
    reportBytes(state, raw.size());
}

void BM_FaceMatch120K_filterBase64Nodes(benchmark::State& state)
{
    // Static, so the two 60 KiB images are generated once and not again for each repetition.
    static const std::string raw = faceMatch(60 * 1024);
    runFilter(state, raw);
}
BENCHMARK(BM_FaceMatch120K_filterBase64Nodes);

void BM_FaceMatch120K_bareTinyxml2OfFiltered(benchmark::State& state)
{
    runBareParse(state, typicalFaceMatch());
}
BENCHMARK(BM_FaceMatch120K_bareTinyxml2OfFiltered);

void BM_ImageHeavy_filterBase64Nodes(benchmark::State& state)
{
    // The argument is a size in MiB; the document is built before the timed loop starts.
    const std::string raw = imageHeavyDocument(static_cast<size_t>(state.range(0)) * kMiB);
    runFilter(state, raw);
}
// Beyond 10 MiB the text no longer fits the caches; 40 MiB shows the slope past them.
BENCHMARK(BM_ImageHeavy_filterBase64Nodes)->Arg(1)->Arg(4)->Arg(10)->Arg(40)
    ->Unit(benchmark::kMicrosecond);

// The same documents, each call on another copy from a pool larger than the caches, so that
// every size pays for reading its bytes from memory, as fresh network data does.
void BM_ImageHeavyUncached_filterBase64Nodes(benchmark::State& state)
{
    constexpr size_t kPoolBytes = 96 * kMiB;
    const std::string raw = imageHeavyDocument(static_cast<size_t>(state.range(0)) * kMiB);
    // The number of copies is at least two, else as many as fit in 96 MiB: Arg 1 gives a document
    // just over 1 MiB and so 95 copies, and Arg 10 gives 9. With at least two copies, consecutive
    // calls never read the same one.
    const std::vector<std::string> pool(std::max<size_t>(2, kPoolBytes / raw.size()), raw);
    size_t next = 0;
    for (auto _: state)
    {
        benchmark::DoNotOptimize(netUtils::filterBase64Nodes(pool[next]));
        // Round robin over the copies, so each copy is read again only after the whole pool has
        // gone by.
        next = (next + 1) % pool.size();
    }
    reportBytes(state, raw.size());
}
BENCHMARK(BM_ImageHeavyUncached_filterBase64Nodes)->Arg(1)->Arg(10)
    ->Unit(benchmark::kMicrosecond);

void BM_ImageHeavy_bareTinyxml2OfFiltered(benchmark::State& state)
{
    // The document is filtered once, before the loop, so only the parse is timed.
    const std::string filtered = netUtils::filterBase64Nodes(
        imageHeavyDocument(static_cast<size_t>(state.range(0)) * kMiB));
    runBareParse(state, filtered);
}
BENCHMARK(BM_ImageHeavy_bareTinyxml2OfFiltered)->Arg(1)->Arg(10)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // These are registered at run time, before the benchmarks run, so they join the BENCHMARK ones
    // and the command-line filter applies to them as well.
    registerParserBenchmarks();
    benchmark::Initialize(&argc, argv);
    // Any argument the framework did not consume ends the program with exit code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
