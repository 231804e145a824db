// The engine manifest and its settings model, compared with the texts the VMS expects.

#include <string>

#include <gtest/gtest.h>

#include <nx/kit/json.h>

#include "Integration/engine.h"
#include "Integration/plugin_constants.h"
#include "test_support.h"

namespace {

using namespace nx::vms_server_plugins::analytics::Vigrel;
using nx::kit::detail::json11::Json;

// The exact dump of the face-area section. Keys appear in alphabetical order, as a json11 object
// writes them, and the text has no line breaks.
const std::string kVfdAreaSection =
    R"({"caption": "Face Recognition Area", "items": [{"caption": "Press Refresh button to )"
    R"(display Face Recognition Area.", "items": [{"caption": "Name", "enabled": false, )"
    R"("isActive": true, "name": "Face Recognition Area", "type": "BoxFigure", )"
    R"("useDisplayOnCamera": true, "useLabelField": true}], "type": "GroupBox"}], )"
    R"("type": "Section"})";

// One numbered zone section, "VA <kind> n". Sorted keys put "maxPoints" before "minPoints", so the
// maximum is written first.
std::string zoneSection(const std::string& kind, const std::string& figureType, int n,
    int minPoints, int maxPoints)
{
    const std::string number = std::to_string(n);
    return R"({"caption": "VA )" + kind + " " + number + R"(", "items": [{"caption": )"
        R"("Press Refresh button to display IVA alarm Area/Line.", "items": [{"caption": )"
        R"("Name", "enabled": false, "isActive": true, "maxPoints": )"
        + std::to_string(maxPoints) + R"(, "minPoints": )" + std::to_string(minPoints)
        + R"(, "name": ")" + kind + " " + number + R"(", "type": ")" + figureType
        + R"(", "useDisplayOnCamera": true, "useLabelField": true}], "type": "GroupBox"}], )"
        R"("type": "Section"})";
}

// Areas allow 4 to 8 points; lines allow exactly 2.
std::string areaSection(int n) { return zoneSection("Area", "PolygonFigure", n, 4, 8); }
std::string lineSection(int n) { return zoneSection("Line", "LineFigure", n, 2, 2); }

std::string expectedManifest(const std::string& capabilities)
{
    // Both PEA event types carry these comment members. "_" sorts before lowercase letters, so
    // they come before "alarmName".
    const std::string peaComments =
        R"("_comment1": "PEA is responsible both for Line Crossing and Perimeter Intrusion", )"
        R"("_comment2": "Notification is sent as long as the target keeps moving in the )"
        R"(detected area", )";
    // capabilities is inserted as given. For the "switch off" case it is empty, and the member
    // still appears with "".
    return R"({"capabilities": ")" + capabilities + R"(", "deviceAgentSettingsModel": )"
        R"({"items": [{"caption": "Please use camera webpage to configure Ai/IVA/ANPR alarm, )"
        R"(<br>then press Refresh.", "items": [{"caption": "Show Zone", "defaultValue": )"
        R"("Default", "description": "Default follows the global setting. The others force )"
        R"(the value for this camera.", "name": "ShowZone", "range": ["Default", "Show", )"
        R"("Hide"], "type": "ComboBox"}], "type": "GroupBox"}], "sections": [)"
        R"({"caption": "VA Areas", "sections": [)" + areaSection(1) + ", " + areaSection(2)
        + ", " + areaSection(3) + ", " + areaSection(4) + R"(], "type": "Section"}, )"
        R"({"caption": "VA Lines", "sections": [)" + lineSection(1) + ", " + lineSection(2)
        + ", " + lineSection(3) + ", " + lineSection(4) + R"(], "type": "Section"}, )"
        + kVfdAreaSection + R"(], "type": "Settings"}, "preferredStream": "undefined", )"
        R"("streamTypeFilter": "compressedVideo", "typeLibrary": {"eventTypes": [{)"
        + peaComments + R"("alarmName": "tripwireAlarm", "flags": "stateDependent", )"
        R"("group": 1, "id": "nx.brelo_zok.PEA.tripwireAlarm", "internalName": "PEA", )"
        R"("name": "Line Crossing [exclusive]"}, {)" + peaComments
        + R"("alarmName": "perimeterAlarm", "flags": "stateDependent", "group": 1, )"
        R"("id": "nx.brelo_zok.PEA.perimeterAlarm", "internalName": "PEA", )"
        R"("name": "Perimeter Intrusion [exclusive]"}, {"alarmName": "VfdMatchEvent", )"
        R"("flags": "regionDependent", "group": 2, "id": "nx.brelo_zok.VFD.VfdMatchEvent", )"
        R"("internalName": "VFD", "name": "Face Recognition Event [exclusive]"}]}})";
}

TEST(EngineManifest, FaceRecognitionAreaSectionIsExact)
{
    const std::string text = buildVfdAreaSection().dump();

    EXPECT_EQ(text, kVfdAreaSection);
    // The length check also catches any whitespace the dump might add that the text comparison
    // would show less plainly.
    EXPECT_EQ(text.size(), 330u);
}

TEST(EngineManifest, ZoneSectionsAreExact)
{
    for (int n = 1; n <= 4; ++n)
    {
        EXPECT_EQ(buildAreaSection(n).dump(), areaSection(n)) << "case: area " << n;
        EXPECT_EQ(buildLineSection(n).dump(), lineSection(n)) << "case: line " << n;
    }
}

TEST(EngineManifest, WholeManifestFollowsTheDeviceDependentSwitch)
{
    const struct
    {
        const char* name;
        bool deviceDependent;
        std::string capabilities;
    } cases[] = {
        {"switch on", true, "deviceDependent"},
        // The member stays, with an empty text.
        {"switch off", false, ""},
    };
    for (const auto& c: cases)
    {
        // The switch is restored when each case ends, so the cases do not affect each other or
        // later tests.
        const test::ScopedSwitch deviceDependent(ini().deviceDependent, c.deviceDependent);

        const std::string text = buildEngineManifest().dump();

        EXPECT_EQ(text, expectedManifest(c.capabilities)) << "case: " << c.name;
        // The manifest is a single line.
        EXPECT_EQ(text.find('\n'), std::string::npos) << "case: " << c.name;
        // A second build gives the same text, so the result does not depend on earlier calls.
        EXPECT_EQ(buildEngineManifest().dump(), text) << "case: " << c.name;
    }
}

TEST(EngineManifest, DeclaredIdentifiersAreTheSharedConstants)
{
    // Indexes follow the order checked above: event types tripwire, perimeter, face match;
    // sections areas, lines, face area.
    const Json manifest = buildEngineManifest();
    const Json& eventTypes = manifest["typeLibrary"]["eventTypes"];
    const Json& model = manifest["deviceAgentSettingsModel"];

    EXPECT_EQ(eventTypes[0]["id"].string_value(), strTripwireAlarm);
    EXPECT_EQ(eventTypes[1]["id"].string_value(), strPerimeterAlarm);
    EXPECT_EQ(eventTypes[2]["id"].string_value(), strVfdMatchEvent);
    EXPECT_EQ(model["items"][0]["items"][0]["name"].string_value(), strShowZone);
    EXPECT_EQ(model["sections"][2]["items"][0]["items"][0]["name"].string_value(), strVfdArea);
    EXPECT_EQ(model["sections"][0]["sections"][0]["items"][0]["items"][0]["type"].string_value(),
        kPolygonFigure);
    EXPECT_EQ(model["sections"][1]["sections"][0]["items"][0]["items"][0]["type"].string_value(),
        kLineFigure);
}

} // namespace
