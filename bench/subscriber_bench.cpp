// The long connection's path without a network: 16 KiB pieces into the write callback, framed,
// filtered, parsed and delivered to callbacks that copy the record; beside a bare tinyxml2
// parse of the same documents as the parsers see them (filtered), measured in the same
// iterations so that the ratio holds on a noisy machine. With the camera simulator linked,
// also over loopback.

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <tinyxml2.h>

#include "../tests/support/pushed_filter_reference.h"
#include "../tests/support/subscriber_test_access.h"
#include "Network/netUtils.h"
#include "Network/subscriber.h"
#include "camera_constants.h"

#if __has_include("camera_sim.h")
    #include "camera_sim.h"
    #define QARC_BENCH_LOOPBACK 1
#endif

namespace {

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
using Access = Vigrel::SubscriberTestAccess;

constexpr size_t kPieceBytes = 16 * 1024;
constexpr size_t kStreamBytes = 4 * 1024 * 1024; //< Documents fed per iteration, about.
constexpr int kTypicalTargets = 8; //< A busy scene: about 2.5 KB of target list.
constexpr size_t kFaceImageBytes = 60 * 1024; //< Two of them: a face match of about 121 KB.
constexpr size_t kMiB = 1024 * 1024;

std::string document(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config version=\"1.7\" xmlns=\""
        + kCameraApiNamespace + "\">\n" + body + "</config>\n";
}

std::string image(size_t bytes)
{
    std::string text = "/9j/";
    while (text.size() < bytes)
        text += netUtils::base64_chars[(text.size() * 7) % 64];
    return text;
}

std::string header(const char* smartType)
{
    return std::string("    <smartType>") + smartType + "</smartType>\n"
        "    <subscribeOption>ALARM_FEATURE</subscribeOption>\n"
        "    <currentTime type=\"uint64\">1765875600123456</currentTime>\n"
        "    <mac>00:1A:2B:3C:4D:5E</mac>\n"
        "    <deviceName>Brelo IPC</deviceName>\n"
        "    <channelId type=\"uint32\">1</channelId>\n";
}

/** Tracked targets as the camera pushes them several times a second: no images. */
std::string targetList(int targets = kTypicalTargets)
{
    std::string items;
    for (int id = 1; id <= targets; ++id)
    {
        items += "        <item>\n"
            "            <targetType>person</targetType>\n"
            "            <targetId>" + std::to_string(id) + "</targetId>\n"
            "            <rect>\n"
            "                <x1>4000</x1>\n                <y1>4000</y1>\n"
            "                <x2>5000</x2>\n                <y2>6000</y2>\n"
            "            </rect>\n"
            "        </item>\n";
    }
    return document(header("PEA") + "    <traject type=\"list\" count=\""
        + std::to_string(targets) + "\">\n" + items + "    </traject>\n");
}

std::string alarmStatus()
{
    return document("    <alarmStatusInfo>\n"
        "        <tripwireAlarm type=\"boolean\" id=\"1\">true</tripwireAlarm>\n"
        "        <perimeterAlarm type=\"boolean\" id=\"1\">false</perimeterAlarm>\n"
        "        <vfdAlarm type=\"boolean\" id=\"1\">false</vfdAlarm>\n"
        "        <vfdmatchAlarm type=\"boolean\" id=\"1\">false</vfdmatchAlarm>\n"
        "    </alarmStatusInfo>\n"
        "    <dataTime>2025-12-16 09:00:00</dataTime>\n"
        "    <deviceInfo>\n"
        "        <deviceName>Brelo IPC</deviceName>\n"
        "        <ipAddress>192.0.2.10</ipAddress>\n"
        "        <macAddress>00:1A:2B:3C:4D:5E</macAddress>\n"
        "    </deviceInfo>\n");
}

/** A face match with its two images (snapshot and enrolled photo). */
std::string faceMatch(size_t imageBytes = kFaceImageBytes)
{
    return document(header("VFD_MATCH")
        + "    <snapTime type=\"uint64\">1765875600123456</snapTime>\n"
        "    <snapPicId>1</snapPicId>\n"
        "    <similarity>92</similarity>\n"
        "    <albumInfo>\n"
        "        <personId>7</personId>\n"
        "        <presonListType>whiteList</presonListType>\n"
        "        <name>Alice Example</name>\n"
        "        <sex>female</sex>\n"
        "        <age>34</age>\n"
        "        <tel>+1 555 0100</tel>\n"
        "        <res>visitor</res>\n"
        "    </albumInfo>\n"
        "    <snapInfo>\n"
        "        <quality>87</quality>\n"
        "    </snapInfo>\n"
        "    <sourceBase64Data>" + image(imageBytes) + "</sourceBase64Data>\n"
        "    <targetBase64Data>" + image(imageBytes) + "</targetBase64Data>\n");
}

/** A target list whose one target carries an image of about `bytes` bytes. */
std::string targetWithImage(size_t bytes)
{
    return document(header("PEA") + "    <traject type=\"list\" count=\"1\">\n"
        "        <item>\n"
        "            <targetType>person</targetType>\n"
        "            <targetId>1</targetId>\n"
        "            <rect><x1>1</x1><y1>2</y1><x2>3</x2><y2>4</y2></rect>\n"
        "            <targetImageData>\n"
        "                <targetBase64Data>" + image(bytes) + "</targetBase64Data>\n"
        "            </targetImageData>\n"
        "        </item>\n"
        "    </traject>\n");
}

std::chrono::nanoseconds threadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::chrono::nanoseconds processCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

/** A subscriber that takes stream data without a worker; the callbacks copy each record. */
struct StreamSubscriber
{
    StreamSubscriber()
    {
        subscriber->init("bench", "http://192.0.2.1/", 0, "", "");
        subscriber->m_onPEAResult = [this](const PEAResult& r) { peaCopy = r; ++documents; };
        subscriber->m_onAlarmStatus = [this](const AlarmStatus& a) { alarmCopy = a; ++documents; };
        subscriber->m_onVfdMatchEvent = [this](const VfdMatchEvent& e) { matchCopy = e; ++documents; };
        Access::setRunning(*subscriber, true);
    }

    ~StreamSubscriber() { Access::setRunning(*subscriber, false); }

    /** Pieces are handed over from the stream's own bytes, as libcurl hands its buffer. */
    void feed(const std::string& stream)
    {
        for (size_t at = 0; at < stream.size(); at += kPieceBytes)
            Access::feed(*subscriber, stream.data() + at, std::min(kPieceBytes, stream.size() - at));
    }

    std::shared_ptr<Vigrel::Subscriber> subscriber = std::make_shared<Vigrel::Subscriber>();
    PEAResult peaCopy;
    AlarmStatus alarmCopy;
    VfdMatchEvent matchCopy;
    int64_t documents = 0;
};

/** A bare tinyxml2 parse of the text: the yardstick of every ratio here. */
void bareParse(const std::string& text)
{
    tinyxml2::XMLDocument parsed(true, tinyxml2::PRESERVE_WHITESPACE);
    parsed.Parse(text.c_str(), text.size());
    benchmark::DoNotOptimize(parsed.FirstChildElement());
}


/**
 * Documents of one kind in 16 KiB pieces through the whole path, and in the same iteration a
 * bare parse of each document's filtered text; counter "vs_bare_parse": the CPU ratio.
 */
void BM_WholePath(benchmark::State& state, std::string (*make)())
{
    const std::string one = make();
    const std::string filtered = test::referenceFilterBase64Nodes(one);
    const size_t count = std::max<size_t>(1, kStreamBytes / one.size());
    std::string stream;
    for (size_t i = 0; i < count; ++i)
        stream += one;

    StreamSubscriber sink;
    std::chrono::nanoseconds pathCpu{0};
    std::chrono::nanoseconds bareCpu{0};
    for (auto _: state)
    {
        const auto start = threadCpuTime();
        sink.feed(stream);
        const auto middle = threadCpuTime();
        for (size_t i = 0; i < count; ++i)
            bareParse(filtered);
        pathCpu += middle - start;
        bareCpu += threadCpuTime() - middle;
    }
    if (sink.documents != static_cast<int64_t>(count * state.iterations()))
        state.SkipWithError("a document was not delivered");

    const double documents = double(sink.documents);
    state.SetItemsProcessed(sink.documents);
    state.counters["doc_bytes"] = double(one.size());
    state.counters["filtered_bytes"] = double(filtered.size());
    state.counters["path_ns_per_doc"] = double(pathCpu.count()) / documents;
    state.counters["bare_parse_ns_per_doc"] = double(bareCpu.count()) / documents;
    state.counters["vs_bare_parse"] = double(pathCpu.count()) / double(bareCpu.count());
}
BENCHMARK_CAPTURE(BM_WholePath, target_list, []() { return targetList(); });
BENCHMARK_CAPTURE(BM_WholePath, alarm_status, &alarmStatus);
BENCHMARK_CAPTURE(BM_WholePath, face_match, []() { return faceMatch(); });

/** One large document in 16 KiB pieces: the framing must stay linear in its size. */
void BM_LargeDocument(benchmark::State& state)
{
    const std::string text = targetWithImage(static_cast<size_t>(state.range(0)) * kMiB);
    StreamSubscriber sink;
    for (auto _: state)
        sink.feed(text);
    if (sink.documents != state.iterations())
        state.SkipWithError("the document was not delivered");
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_LargeDocument)->Arg(1)->Arg(2)->Arg(4)->Arg(10)->Unit(benchmark::kMillisecond);

/**
 * A 10 MiB and a 1 MiB document, each through a subscriber of its own made for it, in the same
 * iteration; counter "large_vs_small": the CPU ratio (10 when linear, with nothing kept).
 */
void BM_LargeVersusSmall(benchmark::State& state)
{
    const std::string small = targetWithImage(1 * kMiB);
    const std::string large = targetWithImage(10 * kMiB);
    const auto throughNewSubscriber = [](const std::string& text)
        {
            const auto start = threadCpuTime();
            StreamSubscriber sink;
            sink.feed(text);
            const bool delivered = sink.documents == 1;
            return delivered ? threadCpuTime() - start : std::chrono::nanoseconds(-1);
        };

    std::chrono::nanoseconds smallCpu{0};
    std::chrono::nanoseconds largeCpu{0};
    for (auto _: state)
    {
        const auto s = throughNewSubscriber(small);
        const auto l = throughNewSubscriber(large);
        if (s.count() < 0 || l.count() < 0)
        {
            state.SkipWithError("a document was not delivered");
            return;
        }
        smallCpu += s;
        largeCpu += l;
    }
    state.counters["small_ms"] = double(smallCpu.count()) / 1e6 / double(state.iterations());
    state.counters["large_ms"] = double(largeCpu.count()) / 1e6 / double(state.iterations());
    state.counters["large_vs_small"] = double(largeCpu.count()) / double(smallCpu.count());
}
BENCHMARK(BM_LargeVersusSmall)->Iterations(5)->Unit(benchmark::kMillisecond);

/** Heap in use, as the C library counts it: what is allocated and not freed. */
size_t heapInUse()
{
    return mallinfo2().uordblks;
}

/** An alarm status (which its parser opens) of `count` times `node` and nothing else. */
std::string alarmStatusOf(const std::string& node, size_t count)
{
    std::string text = "<config><alarmStatusInfo>";
    for (size_t i = 0; i < count; ++i)
        text += node;
    return text + "</alarmStatusInfo></config>";
}

/** About `bytes` bytes of empty elements: the most nodes for its size, within the bounds. */
std::string emptyElements(size_t bytes)
{
    return alarmStatusOf("<a/>", (bytes - alarmStatusOf("", 0).size()) / 4);
}

/**
 * A tree of texts and elements, the nodes that take the pools most for the markup's count of
 * them, as large as a kept parser may have parsed.
 */
std::string textsAndElementsAtTheBound()
{
    return alarmStatusOf("x<a/>", (Access::kMostNodesKept - 9) / 2);
}

/**
 * What one subscriber keeps on the heap between documents: after the document that `make`
 * gives, then ordinary ones of every kind. Counters: "kept_bytes", the heap in use with the
 * subscriber less the heap in use before it was made; "keeps_parser".
 */
void BM_KeptBetweenDocuments(benchmark::State& state, std::string (*make)())
{
    constexpr int kOrdinaryRounds = 20;
    const std::string first = make ? make() : std::string();
    std::string ordinary;
    for (int i = 0; i < kOrdinaryRounds; ++i)
        ordinary += targetList() + alarmStatus() + faceMatch();

    size_t kept = 0;
    bool keepsParser = false;
    for (auto _: state)
    {
        const size_t before = heapInUse();
        {
            StreamSubscriber sink;
            sink.feed(first);
            sink.feed(ordinary);
            kept = heapInUse() - before;
            keepsParser = Access::keepsParser(*sink.subscriber);
            if (sink.documents != (first.empty() ? 0 : 1) + 3 * kOrdinaryRounds)
                state.SkipWithError("a document was not delivered");
        }
    }
    state.counters["first_bytes"] = double(first.size());
    state.counters["kept_bytes"] = double(kept);
    state.counters["keeps_parser"] = keepsParser ? 1 : 0;
}
BENCHMARK_CAPTURE(BM_KeptBetweenDocuments, ordinary_only, nullptr)
    ->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeptBetweenDocuments, empty_elements_131KB,
    []() { return emptyElements(131072); })->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeptBetweenDocuments, empty_elements_262KB,
    []() { return emptyElements(262144); })->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeptBetweenDocuments, texts_and_elements_at_the_bound,
    &textsAndElementsAtTheBound)->Iterations(3)->Unit(benchmark::kMillisecond);

#ifdef QARC_BENCH_LOOPBACK
/**
 * Target lists that one subscriber takes from the simulated camera on loopback, back to back
 * in 16 KiB writes. At every kSampleEvery-th document the worker thread itself also times a
 * bare parse of the same document, so that both figures come from one thread on one core; that
 * parse's time is taken out of the window. Counters: "docs_x_bare_parse", documents per second
 * times the bare parse time of one (1 when the subscriber keeps up with a bare parser);
 * "worker_busy", the worker thread's CPU per document times documents per second (near 1: the
 * subscriber is the limit, well below: the camera side is); "worker_cpu_vs_bare" and
 * "process_cpu_vs_bare", the worker's and the whole process's CPU per document over the bare
 * parse.
 */
void BM_LoopbackDocuments(benchmark::State& state)
{
    // The worker's CPU time is a system call: it is read at every kSampleEvery-th document only.
    constexpr int64_t kSampleEvery = 64;
    camsim::CameraSimulator camera;
    if (!camera.start())
    {
        state.SkipWithError("the simulator did not start");
        return;
    }
    const std::string one = targetList();
    std::string block;
    while (block.size() < kPieceBytes)
        block += one;
    camsim::LongPollScript script;
    script.pieces = {{block}};
    script.repeat = true;
    camera.setLongPollScript(script);
    camera.setAnswer("/GetSmartVfdConfig", {200, document("    <vfd>\n"
        "        <switch type=\"boolean\">true</switch>\n    </vfd>\n")});

    struct Sample
    {
        int64_t documents = 0;
        int64_t workerCpuNs = 0; //< Before the bare parse of this sample.
        int64_t bareCpuNs = 0; //< All bare parses so far.
        int64_t bareParses = 0;
    };
    std::mutex sampleMutex;
    Sample sample;
    std::atomic<int64_t> documents{0};
    const auto takeSample = [&]()
        {
            std::lock_guard<std::mutex> lock(sampleMutex);
            return sample;
        };
    auto subscriber = std::make_shared<Vigrel::Subscriber>();
    subscriber->init("bench", "http://127.0.0.1:" + std::to_string(camera.httpPort()), 0, "", "");
    subscriber->m_onPEAResult = [&](const PEAResult&)
        {
            const int64_t count = ++documents;
            if (count % kSampleEvery != 0)
                return;
            const int64_t before = threadCpuTime().count();
            bareParse(one);
            const int64_t after = threadCpuTime().count();
            std::lock_guard<std::mutex> lock(sampleMutex);
            sample.documents = count;
            sample.workerCpuNs = before - sample.bareCpuNs;
            sample.bareCpuNs += after - before;
            ++sample.bareParses;
        };
    if (!subscriber->run())
    {
        state.SkipWithError("the worker thread could not be started");
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (documents == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    int64_t counted = 0;
    double busyNs = 0; //< The windows without the worker's bare parses.
    std::chrono::nanoseconds cpu{0};
    Sample first;
    Sample last;
    for (auto _: state)
    {
        const Sample start = takeSample();
        const auto wallStart = std::chrono::steady_clock::now();
        const auto cpuStart = processCpuTime();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const Sample end = takeSample();
        const auto wall = std::chrono::steady_clock::now() - wallStart;
        cpu += processCpuTime() - cpuStart;
        if (counted == 0)
            first = start;
        last = end;
        counted += end.documents - start.documents;
        busyNs += double(wall.count()) - double(end.bareCpuNs - start.bareCpuNs);
    }
    subscriber->stop();
    const int64_t bareParses = last.bareParses - first.bareParses;
    if (counted == 0 || bareParses == 0)
    {
        state.SkipWithError("no document arrived");
        return;
    }

    const double bareNs = double(last.bareCpuNs - first.bareCpuNs) / double(bareParses);
    const double perSecond = double(counted) / (busyNs / 1e9);
    const double workerNsPerDocument =
        double(last.workerCpuNs - first.workerCpuNs) / double(last.documents - first.documents);
    state.SetItemsProcessed(counted);
    state.counters["docs_per_s"] = perSecond;
    state.counters["bare_parse_ns_per_doc"] = bareNs;
    state.counters["docs_x_bare_parse"] = perSecond * bareNs / 1e9;
    state.counters["worker_busy"] = workerNsPerDocument * perSecond / 1e9;
    state.counters["worker_cpu_vs_bare"] = workerNsPerDocument / bareNs;
    state.counters["process_cpu_vs_bare"] = double(cpu.count()) / double(counted) / bareNs;
}
BENCHMARK(BM_LoopbackDocuments)->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);
#endif

} // namespace

BENCHMARK_MAIN();
