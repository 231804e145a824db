// Arbitrary bytes as the camera's answers to the configuration requests: every parser must
// return without a sanitizer report, a record it accepts must hold its invariants, and the XML
// library's work on a text that is not refused must stay within its bound.

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

#include <nx/kit/debug.h>

#include "Network/netUtils.h"
#include "ini.h"
#include "library_work_property.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkTripwire(const TripwireConfig& config)
{
    require(config.lineCount >= 0 && config.lineCount <= 4);
    for (int32_t i = 0; i < 4; ++i)
    {
        require(config.lines[i].id == (i < config.lineCount ? i + 1 : 0));
        require(config.lines[i].color.empty());
        require(config.lines[i].direction >= 0 && config.lines[i].direction <= 3);
    }
}

void checkPerimeter(const PerimeterConfig& config)
{
    require(config.regionCount >= 0 && config.regionCount <= 4);
    for (int32_t i = 0; i < 4; ++i)
    {
        const auto& region = config.regions[i];
        require(region.id == 0 || region.id == i + 1);
        require(region.id == 0 || i < config.regionCount);
        require(region.pointCount == static_cast<int32_t>(region.points.size()));
        require(i < config.regionCount || region.points.empty());
        require(region.color.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Failure lines go nowhere; the diagnostic "XML data" line is built on every other input.
    static std::ostream discard(nullptr);
    static const bool redirected = (nx::kit::debug::setStream(&discard), true);
    (void) redirected;
    nx::vms_server_plugins::analytics::Vigrel::ini().enableOutput = size % 2 == 1;

    const std::string input(reinterpret_cast<const char*>(data), size);

    const std::string cleaned = netUtils::preprocessXmlData(input);
    // Preprocessing only ever drops a prefix.
    require(cleaned.size() <= input.size()
        && input.compare(input.size() - cleaned.size(), cleaned.size(), cleaned) == 0);

    int port = -12345;
    if (!netUtils::parsePortConfig(input, port))
        require(port == -12345);

    TripwireConfig tripwire;
    if (netUtils::parseTripwireConfig(input, tripwire))
        checkTripwire(tripwire);

    PerimeterConfig perimeter;
    if (netUtils::parsePerimeterConfig(input, perimeter))
        checkPerimeter(perimeter);

    SmartVfdConfig vfd;
    netUtils::parseSmartVfdConfig(input, vfd);

    int channelCount = -1;
    netUtils::parseDeviceInfo(input, channelCount);

    fuzz::checkLibraryWork(input);
    return 0;
}
