/*
 * Builds the engine manifest as JSON and runs the engine that answers which cameras the plugin
 * handles. The manifest holds a settings model with a Show Zone combo box, four area sections,
 * four line sections and one face-recognition area, plus a type library of three event types.
 * Engine::initialize stores the integration, reads the plugin home directory and then merges each
 * ".json" file found directly in it into the process-wide store of EngineManifestHelper.
 * isCompatible and doObtainDeviceAgent answer only from that store, so they find nothing before
 * some engine has loaded manifests. Construction and destruction count living engines, so the
 * store is emptied only after the last engine ends.
 */
#include "engine.h"

#include <filesystem>
#include <iostream>

#include <nx/kit/debug.h>
#include <nx/kit/utils.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/utility_provider.h>

#include "Integration/device_agent.h"
#include "Integration/engine_compatible_manifest.h"
#include "Integration/host_text.h"
#include "Integration/plugin_constants.h"
#include "ini.h"
#include "log.h"

namespace nx::vms_server_plugins::analytics::Vigrel {

using nx::kit::detail::json11::Json;

namespace {

const std::string kLogTag = "engine";

// Compared exactly with the path's extension, so "a.json" matches but "a.JSON" and "a.json.bak" do
// not.
const std::string kManifestExtension = ".json";

/** Characters cut from both ends of the home directory text (after quotes are removed). */
const char* const kTrimmedCharacters = " \t\n\r";

// numberedSections builds sections 1 through this count, so the manifest has exactly four area
// sections and four line sections.
const int kZoneCount = 4;

// An area polygon accepts 4 to 8 points, while a line takes exactly 2 because its minimum equals
// its maximum.
const int kAreaMinPoints = 4;
const int kAreaMaxPoints = 8;
const int kLineMinPoints = 2;
const int kLineMaxPoints = 2;

// Written into each event type's "group" member: both PEA events share group 1 and the face match
// event has group 2.
const int kPeaEventGroup = 1;
const int kVfdEventGroup = 2;

const std::string kZoneGroupBoxCaption = "Press Refresh button to display IVA alarm Area/Line.";

const std::string kPeaComment1 =
    "PEA is responsible both for Line Crossing and Perimeter Intrusion";
const std::string kPeaComment2 =
    "Notification is sent as long as the target keeps moving in the detected area";

/** Writes the platform's assertion report as one line of this file. */
void printAssertionReport(const char* text)
{
    // Static, so the prefix is computed once, on the first assertion report.
    static const std::string printPrefix = nx::kit::debug::detail::printPrefix(__FILE__);
    nx::kit::debug::detail::writeToStream(
        nx::kit::debug::stream(), printPrefix + text + "\n");
}

/** The home directory text without double quotes anywhere and without surrounding blanks. */
std::string directoryText(const std::string& homeDir)
{
    // Example: the text `" /opt/x "` loses its quotes to become ` /opt/x `, then first is 1 and
    // last is 6, giving "/opt/x".
    std::string text;
    for (const char c: homeDir)
    {
        if (c != '"')
            text.push_back(c);
    }
    const auto first = text.find_first_not_of(kTrimmedCharacters);
    // Empty or blank-only text gives an empty result, which loadCompatibleManifests treats as
    // nothing to load.
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(kTrimmedCharacters);
    return text.substr(first, last - first + 1);
}

bool isManifestFile(const std::filesystem::directory_entry& entry)
{
    // Follows links: a link to a regular file counts, a dangling one does not.
    return std::filesystem::is_regular_file(entry.status())
        && entry.path().extension().string() == kManifestExtension;
}

// Holds the members shared by every zone figure; the area and line variants add point limits, and
// the face area box uses it as it is.
Json zoneFigure(const std::string& type, const std::string& name)
{
    return Json::object{
        {"type", type},
        {"name", name},
        {"caption", "Name"},
        {"isActive", true},
        {"enabled", false},
        {"useLabelField", true},
        {"useDisplayOnCamera", true},
    };
}

Json zoneFigureWithPoints(
    const std::string& type, const std::string& name, int minPoints, int maxPoints)
{
    // json11 values cannot be changed in place, so the items are copied into a map, extended, and
    // wrapped again on return.
    Json::object figure = zoneFigure(type, name).object_items();
    figure["minPoints"] = minPoints;
    figure["maxPoints"] = maxPoints;
    return figure;
}

// Nests one figure as Section, then GroupBox, then its items array, so each zone gets its own
// section and caption.
Json zoneSection(const std::string& caption, const std::string& groupBoxCaption,
    const Json& figure)
{
    return Json::object{
        {"type", "Section"},
        {"caption", caption},
        {"items", Json::array{
            Json::object{
                {"type", "GroupBox"},
                {"caption", groupBoxCaption},
                {"items", Json::array{figure}},
            },
        }},
    };
}

// The combo box value is stored under the strShowZone setting name and starts at "Default".
Json showZoneGroupBox()
{
    return Json::object{
        {"type", "GroupBox"},
        {"caption",
            "Please use camera webpage to configure Ai/IVA/ANPR alarm, <br>then press Refresh."},
        {"items", Json::array{
            Json::object{
                {"type", "ComboBox"},
                {"name", strShowZone},
                {"caption", "Show Zone"},
                {"defaultValue", "Default"},
                {"range", Json::array{"Default", "Show", "Hide"}},
                {"description",
                    "Default follows the global setting. The others force the value for this "
                    "camera."},
            },
        }},
    };
}

// Takes the builder as a function pointer so that areas and lines share the loop: "VA Areas" holds
// "VA Area 1" through "VA Area 4".
Json numberedSections(const std::string& caption, Json (*buildSection)(int))
{
    Json::array sections;
    for (int n = 1; n <= kZoneCount; ++n)
        sections.push_back(buildSection(n));
    return Json::object{
        {"type", "Section"},
        {"caption", caption},
        {"sections", sections},
    };
}

// The sections appear in this order: areas, then lines, then the single face-recognition area.
Json settingsModel()
{
    return Json::object{
        {"type", "Settings"},
        {"items", Json::array{showZoneGroupBox()}},
        {"sections", Json::array{
            numberedSections("VA Areas", buildAreaSection),
            numberedSections("VA Lines", buildLineSection),
            buildVfdAreaSection(),
        }},
    };
}

// Both PEA events are state dependent and carry internalName "PEA", group 1 and the two
// explanatory comment members.
Json peaEventType(const std::string& id, const std::string& name, const std::string& alarmName)
{
    return Json::object{
        {"id", id},
        {"name", name},
        {"flags", "stateDependent"},
        {"internalName", "PEA"},
        {"alarmName", alarmName},
        {"group", kPeaEventGroup},
        {"_comment1", kPeaComment1},
        {"_comment2", kPeaComment2},
    };
}

Json typeLibrary()
{
    return Json::object{
        {"eventTypes", Json::array{
            peaEventType(strTripwireAlarm, "Line Crossing [exclusive]", "tripwireAlarm"),
            peaEventType(
                strPerimeterAlarm, "Perimeter Intrusion [exclusive]", "perimeterAlarm"),
            Json::object{
                {"id", strVfdMatchEvent},
                {"name", "Face Recognition Event [exclusive]"},
                {"flags", "regionDependent"},
                {"internalName", "VFD"},
                {"alarmName", "VfdMatchEvent"},
                {"group", kVfdEventGroup},
            },
        }},
    };
}

} // namespace

// Example: n = 2 gives section "VA Area 2" with polygon "Area 2" of 4 to 8 points; n is not range
// checked.
Json buildAreaSection(int n)
{
    const std::string number = std::to_string(n);
    return zoneSection("VA Area " + number, kZoneGroupBoxCaption,
        zoneFigureWithPoints(kPolygonFigure, "Area " + number, kAreaMinPoints, kAreaMaxPoints));
}

Json buildLineSection(int n)
{
    const std::string number = std::to_string(n);
    return zoneSection("VA Line " + number, kZoneGroupBoxCaption,
        zoneFigureWithPoints(kLineFigure, "Line " + number, kLineMinPoints, kLineMaxPoints));
}

Json buildVfdAreaSection()
{
    return zoneSection("Face Recognition Area",
        "Press Refresh button to display Face Recognition Area.",
        zoneFigure(kBoxFigure, strVfdArea));
}

Json buildEngineManifest()
{
    // With the deviceDependent switch off, "capabilities" is an empty string rather than an absent
    // member.
    return Json::object{
        {"capabilities", ini().deviceDependent ? "deviceDependent" : ""},
        {"streamTypeFilter", "compressedVideo"},
        {"preferredStream", "undefined"},
        {"deviceAgentSettingsModel", settingsModel()},
        {"typeLibrary", typeLibrary()},
    };
}

Engine::Engine(): nx::sdk::analytics::Engine(ini().enableOutput, "")
{
    // Counted from construction, so that a replacement engine made before the old one is
    // released keeps the store through the old one's end.
    EngineManifestHelper::engineStarted();
}

Engine::~Engine()
{
    // The store is process-wide: only the last living engine empties it.
    EngineManifestHelper::engineEnded();
}

void Engine::initialize(nx::sdk::analytics::Integration* integration)
{
    // A null integration is kept; obtainPluginHomeDir then logs and leaves the home dir empty, so
    // no manifests load.
    m_integration = integration;
    obtainPluginHomeDir();
    loadCompatibleManifests();
}

void Engine::obtainPluginHomeDir()
{
    if (!m_integration)
    {
        VIGREL_LOG(kLogTag, "Plugin pointer is null, cannot obtain home dir");
        return;
    }

    const nx::sdk::Ptr<nx::sdk::IUtilityProvider> utilityProvider =
        m_integration->utilityProvider();
    if (!utilityProvider)
    {
        // The failure is reported through printAssertionReport, so the line carries this file's
        // prefix; the home dir stays as it was.
        nx::kit::debug::detail::assertionFailed(
            printAssertionReport, "utilityProvider", "", __FILE__, __LINE__);
        return;
    }

    {
        // The inner block limits the wrapper's life, so the host's string object is released once
        // its text is copied.
        const auto homeDir = nx::sdk::toPtr(utilityProvider->homeDir());
        // A null string object or a null C string both give an empty home dir.
        m_pluginHomeDir = homeDir ? hostText(homeDir->str()) : "";
    }

    if (m_pluginHomeDir.empty())
        VIGREL_LOG(kLogTag, "Plugin home dir: absent");
    else
        VIGREL_LOG(kLogTag, "Plugin home dir: " + nx::kit::utils::toString(m_pluginHomeDir));
}

void Engine::loadCompatibleManifests()
{
    // With nothing loaded here, the store keeps whatever other engines put in it; if it is empty,
    // no vendor matches and every device is refused.
    if (m_pluginHomeDir.empty())
    {
        VIGREL_LOG(kLogTag, "Plugin home dir is empty, skipping manifest loading");
        return;
    }

    // Only the local copy is trimmed; m_pluginHomeDir keeps the host's text.
    const std::string dir = directoryText(m_pluginHomeDir);
    if (dir.empty())
    {
        VIGREL_LOG(kLogTag, "Plugin home dir is empty after trimming");
        return;
    }

    // The try also catches the nlohmann type and range errors that loadManifests lets through;
    // sets already merged before such an error stay in the store.
    try
    {
        if (!std::filesystem::exists(dir) || !std::filesystem::is_directory(dir))
        {
            VIGREL_LOG(kLogTag, "Plugin home dir does not exist or is not a directory: " + dir);
            return;
        }

        // The paths are appended to m_manifestFiles, so paths from an earlier call would stay in
        // the list.
        const std::size_t count = collectManifestFiles(dir);
        if (count == 0)
        {
            VIGREL_LOG(kLogTag, "No manifest files found in: " + dir);
            return;
        }

        // False when any file fails to open or parse; the other files are still merged.
        if (EngineManifestHelper::loadManifests(m_manifestFiles))
        {
            VIGREL_LOG(kLogTag,
                "Loaded " + std::to_string(count) + " manifest files from: " + dir);
        }
        else
        {
            VIGREL_LOG(kLogTag, "Failed to load manifest files from: " + dir);
        }
    }
    catch (const std::exception& e)
    {
        // Deliberately not a log line: this goes to standard error as it is.
        std::cerr << ("Failed to traverse plugin home dir: " + std::string(e.what()) + "\n");
    }
}

// Not recursive: only entries directly in dir are considered, in the order the directory iterator
// yields them.
std::size_t Engine::collectManifestFiles(const std::string& dir)
{
    std::size_t count = 0;
    for (const auto& entry: std::filesystem::directory_iterator(dir))
    {
        if (!isManifestFile(entry))
            continue;
        // Each stored path joins the trimmed dir with the entry's file name.
        m_manifestFiles.push_back((std::filesystem::path(dir) / entry.path().filename()).string());
        ++count;
    }
    return count;
}

bool Engine::isCompatible(const nx::sdk::IDeviceInfo* deviceInfo) const
{
    // A null device info is refused rather than read.
    if (!deviceInfo)
        return false;

    const std::string vendor = hostText(deviceInfo->vendor());
    const std::string model = hostText(deviceInfo->model());
    // The vendor needs only a stored prefix, while the model must match exactly. Example: "ACME
    // Corp" normalises to "acmecorp" and matches a stored "acme"; "AB-12 X" must equal "ab-12x".
    const bool compatible = EngineManifestHelper::isVendorSupported(vendor)
        && EngineManifestHelper::isModelSupported(model);

    if (compatible)
    {
        VIGREL_DEBUG_LOG(kLogTag, "Device compatible " + nx::kit::utils::toString(vendor) + " "
            + nx::kit::utils::toString(model));
    }
    return compatible;
}

void Engine::doObtainDeviceAgent(nx::sdk::Result<nx::sdk::analytics::IDeviceAgent*>* outResult,
    const nx::sdk::IDeviceInfo* deviceInfo)
{
    if (!isCompatible(deviceInfo))
        return; //< The VMS receives neither an agent nor an error for this device.

    *outResult = new DeviceAgent(deviceInfo);
}

std::string Engine::manifestString() const
{
    // The manifest is rebuilt and dumped as compact JSON on each call.
    const std::string manifest = buildEngineManifest().dump();
    VIGREL_DEBUG_LOG(kLogTag, "Engine manifest: " + manifest);
    return manifest;
}

} // namespace nx::vms_server_plugins::analytics::Vigrel
