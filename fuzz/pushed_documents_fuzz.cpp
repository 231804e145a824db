// Arbitrary bytes as a pushed document (the first byte picks the channel): no parser may
// crash or throw, the image filter must agree with the plain in-place algorithm, the address
// must be a piece of the text and decoding can only shrink it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

#include <nx/kit/debug.h>

#include "../tests/support/pushed_filter_reference.h"
#include "Network/netUtils.h"

namespace {

constexpr int kChannels = 4;

void runParsers(int channel, const std::string& text)
{
    TripwireConfig tripwire;
    PerimeterConfig perimeter;
    netUtils::parsePEAConfigChange(channel, text, tripwire, perimeter);
    if (tripwire.lineCount < 0 || tripwire.lineCount > 4 || perimeter.regionCount < 0
        || perimeter.regionCount > 4)
    {
        std::abort();
    }
    for (const BoundaryInfo& region: perimeter.regions)
    {
        if (region.pointCount != static_cast<int32_t>(region.points.size()))
            std::abort();
    }

    SmartVfdConfig vfd;
    netUtils::parseVfdConfigChange(channel, text, vfd);
    PEAResult targets;
    netUtils::parsePEATrajectoryData(channel, text, targets);
    VfdDetectEvent detection;
    netUtils::parseVfdDetectEvent(channel, text, detection);
    VfdMatchEvent match;
    netUtils::parseVfdMatchEvent(channel, text, match);

    AlarmStatus alarms;
    netUtils::parseAlarmStatus(channel, text, alarms);
    for (const AlarmInfo& alarm: alarms.alarms)
    {
        if (alarm.id != channel || alarm.type < 0 || alarm.type > 3)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The parsers' failure lines would flood the fuzzer's output.
    static std::ostream discard(nullptr);
    static const bool silenced = (nx::kit::debug::setStream(&discard), true);
    (void) silenced;

    if (size == 0)
        return 0;
    const int channel = data[0] % kChannels;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::string filtered = netUtils::filterBase64Nodes(text);
    if (filtered != test::referenceFilterBase64Nodes(text))
        std::abort();

    const std::string address = netUtils::parseSubscriptionAddress(text);
    if (!address.empty() && text.find(address) == std::string::npos)
        std::abort();

    if (netUtils::base64Decode(text).size() > text.size())
        std::abort();

    runParsers(channel, text);
    runParsers(channel, filtered);
    return 0;
}
