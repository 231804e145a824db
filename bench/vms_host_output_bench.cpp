// vms-host's output of the metadata records the plugin hands over. The reference is the way
// vms-host wrote them before: each record built as a Json value, dumped, written and flushed on
// its own. Against it the output as it is: the JSON line written straight from the packet into
// a buffer that is flushed once per tick of the host. Both write the same bytes to /dev/null, so
// that only the work of the output counts; the ratio is printed per kind of packet.

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/helpers.h>
#include <nx/sdk/uuid.h>

#include "host_output.h"
#include "metadata_records.h"

namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

/** Records between two flushes: 512 cameras × 10 documents/s, flushed every 500 ms. */
constexpr int kRecordsPerTick = 2560;

Ptr<ObjectMetadata> object(const char* typeId, int track, Rect box)
{
    auto item = makePtr<ObjectMetadata>();
    item->setTypeId(typeId);
    item->setTrackId(UuidHelper::fromStdString(
        "001a2b3c-4d5e-0000-0000-0000000000" + std::to_string(10 + track)));
    item->setBoundingBox(box);
    return item;
}

/** Two tracked targets, as a target list gives them. */
Ptr<IMetadataPacket> targetList()
{
    auto packet = makePtr<ObjectMetadataPacket>();
    packet->setTimestampUs(1765000000123456);
    packet->addItem(object("nx.base.Person", 1, Rect(0.184f, 0.5375f, 0.0625f, 0.1625f)));
    packet->addItem(object("nx.base.Car", 2, Rect(0.6f, 0.4125f, 0.215f, 0.275f)));
    return packet;
}

/** A face match: the whole frame and four attributes. */
Ptr<IMetadataPacket> faceMatch()
{
    auto packet = makePtr<ObjectMetadataPacket>();
    auto face = object("zok.base.Face", 3, Rect(0.0f, 0.0f, 1.0f, 1.0f));
    face->addAttribute(makePtr<Attribute>("personListType", "Allow list", 1.0f));
    face->addAttribute(makePtr<Attribute>("name", "Jane Doe", 1.0f));
    face->addAttribute(makePtr<Attribute>("sex", "female", 1.0f));
    face->addAttribute(makePtr<Attribute>("remarks", "front desk", 1.0f));
    packet->setTimestampUs(1765000000123456);
    packet->addItem(face);
    return packet;
}

/** An alarm that starts and one that stops. */
Ptr<IMetadataPacket> alarms()
{
    auto packet = makePtr<EventMetadataPacket>();
    packet->setTimestampUs(1765000000123456);
    for (const bool active: {true, false})
    {
        auto event = makePtr<EventMetadata>();
        event->setTypeId(active ? "nx.brelo_zok.PEA.tripwireAlarm" : "nx.brelo_zok.PEA.perimeterAlarm");
        event->setCaption(active ? "Line Crossing" : "Perimeter Intrusion");
        event->setDescription(active ? "Line Crossing started" : "Perimeter Intrusion stopped");
        event->setIsActive(active);
        event->setKey(active ? "nx.brelo_zok.PEA.tripwireAlarm_1" : "nx.brelo_zok.PEA.perimeterAlarm_1");
        packet->addItem(event);
    }
    return packet;
}

Ptr<IMetadataPacket> packetOf(int kind)
{
    switch (kind)
    {
        case 0: return targetList();
        case 1: return faceMatch();
        default: return alarms();
    }
}

const char* const kKindNames[] = {"target list", "face match", "alarms"};

/** How vms-host wrote a record before: built, dumped, written and flushed on its own. */
class ReferenceOutput
{
public:
    explicit ReferenceOutput(std::FILE* file): m_file(file) {}

    void write(const vmshost::Json& record)
    {
        const std::string text = vmshost::compactJson(record) + "\n";
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::fwrite(text.data(), 1, text.size(), m_file);
        std::fflush(m_file);
    }

private:
    std::FILE* const m_file;
    std::mutex m_mutex;
};

std::FILE* devNull()
{
    static std::FILE* const file = std::fopen("/dev/null", "w");
    return file;
}

void BM_ReferenceOutput(benchmark::State& state)
{
    const auto packet = packetOf(static_cast<int>(state.range(0)));
    ReferenceOutput output(devNull());
    for (auto _: state)
        output.write(vmshost::metadataRecord("camera-1", packet.get()));
    state.SetLabel(kKindNames[state.range(0)]);
    state.SetItemsProcessed(state.iterations());
}

void BM_BufferedOutput(benchmark::State& state)
{
    const auto packet = packetOf(static_cast<int>(state.range(0)));
    const auto output = vmshost::makeJsonLinesOutput(fileno(devNull()));
    int pending = 0;
    for (auto _: state)
    {
        output->writeMetadata("camera-1", packet.get());
        if (++pending == kRecordsPerTick)
        {
            output->flush();
            pending = 0;
        }
    }
    output->flush();
    state.SetLabel(kKindNames[state.range(0)]);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ReferenceOutput)->DenseRange(0, 2);
BENCHMARK(BM_BufferedOutput)->DenseRange(0, 2);

/** Prints new/reference per kind from the medians (or the single runs) of both. */
class RatioReporter: public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run: runs)
        {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            const std::string name = run.benchmark_name();
            const bool reference = name.rfind("BM_ReferenceOutput", 0) == 0;
            const std::string kind = run.report_label;
            if (run.run_type == Run::RT_Aggregate || !m_hasAggregates)
                (reference ? m_reference : m_buffered)[kind] = run.GetAdjustedCPUTime();
            m_hasAggregates = m_hasAggregates || run.run_type == Run::RT_Aggregate;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nCPU time per record, buffered ÷ reference (side by side in this run):\n");
        for (const char* kind: kKindNames)
        {
            if (m_reference.count(kind) && m_buffered.count(kind) && m_reference[kind] > 0)
                std::printf("  %-12s %.3f\n", kind, m_buffered[kind] / m_reference[kind]);
        }
    }

private:
    std::map<std::string, double> m_reference;
    std::map<std::string, double> m_buffered;
    bool m_hasAggregates = false;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
