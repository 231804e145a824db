// Arbitrary bytes as a pushed document (the first byte picks the channel): no parser may
// crash or throw; the image filter, in both forms, must agree with the plain three-pass
// algorithm and leave the bytes after the text alone; the markup must be counted as the XML
// library makes and reads it, end tags included; the document must parse as the copied,
// preprocessed C string parses, unless that count passes a bound; the parsers on one shared
// document must give what they give on the text each; numbers must read as std::stoi, std::stoll and std::stof read them; the
// address must be a piece of the text and decoding can only shrink it; the XML library's work on
// a text that is not refused must stay within its bound.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include <nx/kit/debug.h>
#include <tinyxml2.h>

#include "../tests/support/costly_markup.h"
#include "library_work_property.h"
#include "../tests/support/number_reading_reference.h"
#include "../tests/support/pushed_filter_reference.h"
#include "Network/netUtils.h"
#include "Network/xml_reading.h"

namespace {

constexpr int kChannels = 4;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkRecords(int channel, const TripwireConfig& tripwire, const PerimeterConfig& perimeter,
    const AlarmStatus& alarms)
{
    require(tripwire.lineCount >= 0 && tripwire.lineCount <= 4 && perimeter.regionCount >= 0
        && perimeter.regionCount <= 4);
    for (const BoundaryInfo& region: perimeter.regions)
        require(region.pointCount == static_cast<int32_t>(region.points.size()));
    for (const AlarmInfo& alarm: alarms.alarms)
        require(alarm.id == channel && alarm.type >= 0 && alarm.type <= 3);
}

/** What the parsers give, in a form that compares: the results and a few fields of each. */
std::string runParsers(int channel, const std::string& text, bool shared)
{
    netUtils::xml::Document document(text);
    std::string outcome;
    const auto note = [&outcome](bool result, const std::string& fields)
        { outcome += (result ? "1:" : "0:") + fields + "|"; };

    TripwireConfig tripwire;
    PerimeterConfig perimeter;
    note(shared ? netUtils::parsePEAConfigChange(channel, document, tripwire, perimeter)
            : netUtils::parsePEAConfigChange(channel, text, tripwire, perimeter),
        std::to_string(tripwire.lineCount) + "," + std::to_string(perimeter.regionCount));
    SmartVfdConfig vfd;
    note(shared ? netUtils::parseVfdConfigChange(channel, document, vfd)
            : netUtils::parseVfdConfigChange(channel, text, vfd),
        std::to_string(vfd.regionBottomRight.y));
    PEAResult targets;
    note(shared ? netUtils::parsePEATrajectoryData(channel, document, targets, true)
            : netUtils::parsePEATrajectoryData(channel, text, targets),
        targets.xml + "," + std::to_string(targets.targets.size()) + "," + targets.mac);
    VfdDetectEvent detection;
    note(shared ? netUtils::parseVfdDetectEvent(channel, document, detection)
            : netUtils::parseVfdDetectEvent(channel, text, detection),
        std::to_string(detection.face.comprehensiveScore) + detection.face.sex);
    VfdMatchEvent match;
    note(shared ? netUtils::parseVfdMatchEvent(channel, document, match)
            : netUtils::parseVfdMatchEvent(channel, text, match),
        std::to_string(match.snapTime) + "," + match.name + "," + std::to_string(match.quality));
    AlarmStatus alarms;
    note(shared ? netUtils::parseAlarmStatus(channel, document, alarms)
            : netUtils::parseAlarmStatus(channel, text, alarms),
        std::to_string(alarms.alarms.size()) + alarms.macAddress);

    checkRecords(channel, tripwire, perimeter, alarms);
    return outcome;
}

/**
 * The text parsed as it was before: preprocessed into a copy, handed over as a C string; unless
 * its markup, counted as the library makes and reads it, passes a bound.
 */
void checkParsesAsTheCopiedText(const std::string& text)
{
    const std::string copied = netUtils::preprocessXmlData(text);
    tinyxml2::XMLDocument before(true, tinyxml2::PRESERVE_WHITESPACE);
    before.Parse(copied.c_str());
    netUtils::xml::Document now(text);
    const tinyxml2::XMLElement* root = now.open();
    require(now.parsedText() == copied);

    const std::string_view parsed(copied.c_str()); //< Up to a NUL byte, as the library reads.
    const netUtils::xml::MarkupSize counted = netUtils::xml::measureMarkup(parsed);
    const bool refused = !netUtils::xml::markupRefusal(parsed).empty();
    require(refused == netUtils::xml::passesABound(counted));
    if (before.Error())
    {
        require(!root);
        return;
    }
    if (refused)
    {
        require(!root);
        return;
    }
    // Exactly what the library made and read, where it parsed without an error; which tag carried
    // the most attributes it does not tell, but its tree's are among them.
    const netUtils::xml::MarkupSize read = test::libraryReading(before);
    require(read.nodes == counted.nodes && read.endTagAttributes == counted.endTagAttributes
        && read.mostAttributes <= counted.mostAttributes);
    require((root == nullptr) == (before.FirstChildElement() == nullptr));
    if (!root)
        return;
    tinyxml2::XMLPrinter printedBefore;
    before.Print(&printedBefore);
    tinyxml2::XMLPrinter printedNow;
    root->GetDocument()->Print(&printedNow);
    require(std::strcmp(printedBefore.CStr(), printedNow.CStr()) == 0);
}

void checkKeySearch(const std::string& text, size_t from)
{
    static constexpr netUtils::SearchKey kKeys[] = {
        {"</config>", 'f'}, {"Base64Data", 'D'}, {"targetType", 'T'}, {"vfdRule", 'R'},
        {"ab", 'a'}, {"ab", 'b'},
    };
    const std::string_view view(text);
    for (const netUtils::SearchKey& key: kKeys)
    {
        require(netUtils::findKey(view, key, from) == view.find(key.text, from));
        require(netUtils::findKey(view, key) == view.find(key.text));
    }
}

void checkNumbers(const std::string& text)
{
    const char* const c = text.c_str();
    require(netUtils::xml::toInt(c) == test::referenceToInt(c));
    require(netUtils::xml::toInt64(c) == test::referenceToInt64(c));
    const auto now = netUtils::xml::toFloat(c);
    const auto before = test::referenceToFloat(c);
    require(now.has_value() == before.has_value());
    require(!now || std::memcmp(&*now, &*before, sizeof(float)) == 0);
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
    const std::string expected = test::referenceFilterBase64Nodes(text);
    require(filtered == expected);
    require(test::checkFilterInPlace(text, expected).empty());

    const std::string address = netUtils::parseSubscriptionAddress(text);
    require(address.empty() || text.find(address) != std::string::npos);

    require(netUtils::base64Decode(text).size() <= text.size());

    checkKeySearch(text, data[0]);
    checkNumbers(text);
    checkParsesAsTheCopiedText(text);
    fuzz::checkLibraryWork(text);
    for (const std::string* document: {&text, &filtered})
        require(runParsers(channel, *document, true) == runParsers(channel, *document, false));
    return 0;
}
