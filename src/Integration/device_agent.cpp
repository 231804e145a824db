/*
 * Turns one camera's records into VMS metadata packets and zone setting values. A request for
 * metadata types starts or stops the Subscriber, whose callbacks each come from guarded(): a
 * static builder that touches no agent state runs first, and then a member hand-over runs under
 * the AliveGuard's mutex. Zone hand-overs swap a configuration and the chosen "showOnCamera"
 * variant of its values into the agent under m_configMutex, which settingsReceived() and
 * getIntegrationSideSettings() also take. Metadata hand-overs stamp each packet and push it. The
 * destructor clears the alive flag under the guard's mutex before stopping the subscriber, so no
 * closure hands over after that.
 */
#include "Integration/device_agent.h"

#include <chrono>
#include <exception>
#include <utility>

#include <nx/kit/utils.h>
#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/diagnostic_event.h>
#include <nx/sdk/helpers.h>
#include <nx/sdk/settings.h>

#include "Integration/host_text.h"
#include "Integration/plugin_constants.h"
#include "log.h"

namespace nx::vms_server_plugins::analytics::Vigrel {

using nx::kit::detail::json11::Json;
using namespace nx::sdk;
using namespace nx::sdk::analytics;

namespace {

// Matches the four-entry arrays of the agent and of the updates; every loop over them counts to
// this value.
constexpr int kZoneCount = 4;
// The value m_port keeps unless parseUrl changes it.
constexpr int kDefaultPort = 80;

const std::string kAreaPrefix = "Area ";
const std::string kLinePrefix = "Line ";
// Only the initial line values carry this label; linesOf labels lines with kLinePrefix, which also
// names every line setting.
const std::string kInitialLinePrefix = "Tripwire ";

// Used when the camera gives an area or a line an empty color.
const std::string kDefaultAreaColor = "#d43334";
const std::string kDefaultLineColor = "#ff7f50";
// The face-detection box always has this color, whatever the camera sends.
const std::string kVfdAreaColor = "#51d433";

// Any other direction code, including zero, maps to "both".
constexpr int32_t kDirectionLeft = 2;
constexpr int32_t kDirectionRight = 3;

// Given to targets whose kind objectTypeOf() does not map.
const std::string kUnknownObjectType = "nx.base.Unknown";
// Given to alarm codes outside 0 to 3.
const std::string kUnknownAlarmType = "nx.stub.unknownAlarm";

// Both the face attributes' subtypes and the typeLibrary's enum ids use these, so the two stay
// equal.
const std::string kListTypeEnum = "zok.base.personListType";
const std::string kSexTypeEnum = "zok.base.sexType";

// listText() returns only these three, each an item of the list-type enum in enumTypes().
const std::string kAllowList = "Allow list";
const std::string kBlockList = "Block list";
const std::string kUnregistered = "Unregistered";

// The camera grid's far corner: a face match covers the whole frame.
constexpr Point kFrameTopLeft{0, 0};
constexpr Point kFrameBottomRight{10000, 10000};

// Face matches of one person share a track within one minute of camera time.
constexpr int64_t kFaceTrackBucketSec = 60;

constexpr float kFullConfidence = 1.0f;

// Index 0 with "Area " gives "Area 1": names count from one.
std::string zoneName(const std::string& prefix, int index)
{
    return prefix + std::to_string(index + 1);
}

// A value with no "figure" key: a label only, hidden.
std::string initialZoneValue(const std::string& label)
{
    return Json(Json::object{{"label", label}, {"showOnCamera", false}}).dump();
}

std::string zoneValue(const Json::object& figure, const std::string& label, bool visible)
{
    return Json(Json::object{
        {"figure", figure}, {"label", label}, {"showOnCamera", visible}}).dump();
}

/** A zone's value for either "showOnCamera"; the shown one only where it can be chosen. */
void setZoneValues(std::string& shown, std::string& hidden, const Json::object& figure,
    const std::string& label, bool enabled)
{
    // The hidden value is always built; the shown one is left empty when disabled, since
    // storeZones() picks it only for an enabled configuration.
    hidden = zoneValue(figure, label, false);
    if (enabled)
        shown = zoneValue(figure, label, true);
}

// The result refers to one of the arguments; callers copy it into Json within the same expression.
const std::string& colorOr(const std::string& color, const std::string& fallback)
{
    return color.empty() ? fallback : color;
}

std::string directionWord(int32_t direction)
{
    if (direction == kDirectionLeft)
        return "left";
    if (direction == kDirectionRight)
        return "right";
    return "both";
}

// Lowers only the ASCII letters A to Z, whatever the locale; other bytes stay as they are.
std::string asciiLower(std::string text)
{
    for (char& c: text)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

/** Now as microseconds since the epoch, truncated. */
int64_t nowUs()
{
    // 1,500,999 ns since the epoch gives 1500 us: the remainder is dropped.
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 1000;
}

/** Number of entries of a list the host gave as a new reference; a missing list counts 0. */
int countAndRelease(const IStringList* list)
{
    // The held pointer releases the reference when it goes out of scope; a null list gives 0.
    const auto held = toPtr(list);
    return held ? held->count() : 0;
}

// Any other text, the empty one included, counts as unregistered.
std::string listText(const std::string& personListType)
{
    if (personListType == "whiteList")
        return kAllowList;
    if (personListType == "blackList")
        return kBlockList;
    return kUnregistered;
}

// typeId refers to the constant it is given rather than copying it.
struct AlarmKind
{
    const std::string& typeId;
    const char* description;
};

// Type 1 gives the perimeter alarm with "Perimeter Intrusion"; 4 or -1 give the unknown alarm type
// with "Alarm".
AlarmKind alarmKind(int32_t type)
{
    switch (type)
    {
        case 0: return {strTripwireAlarm, "Line Crossing"};
        case 1: return {strPerimeterAlarm, "Perimeter Intrusion"};
        case 2: return {strVfdDetectAlarm, "Face Detect alarm"};
        case 3: return {strVfdMatchAlarm, "Face Recognition alarm"};
        default: return {kUnknownAlarmType, "Alarm"};
    }
}

/** The document once, however many of its targets are of an unknown kind. */
std::string unknownKindLine(int unknownTargets, const std::string& document)
{
    // Two targets give "xml: 2 targets of an unknown kind", then a newline and the escaped
    // document.
    return "xml: " + std::to_string(unknownTargets)
        + (unknownTargets == 1 ? " target of an unknown kind" : " targets of an unknown kind")
        + "\n" + escapeForLog(document);
}

// A null result tells the caller to count the target and give it kUnknownObjectType.
const std::string* objectTypeOf(const std::string& targetType)
{
    if (targetType == kStringPerson)
        return &strPerson;
    if (targetType == kStringCar)
        return &strCar;
    if (targetType == kStringMotor)
        return &strBike;
    return nullptr;
}

// The attribute names here match those faceMatchPacketOf() adds and those the manifest lists for
// the face type.
Json faceObjectType()
{
    return Json::object{
        {"id", strFace},
        {"name", "Face"},
        {"icon", "nx.base.face"},
        {"attributes", Json::array{
            Json::object{{"name", "personListType"}, {"type", "Enum"}, {"subtype", kListTypeEnum}},
            Json::object{{"name", "name"}, {"type", "String"}},
            Json::object{{"name", "sex"}, {"type", "Enum"}, {"subtype", kSexTypeEnum}},
            Json::object{{"name", "remarks"}, {"type", "String"}},
        }},
    };
}

Json enumTypes()
{
    return Json::array{
        Json::object{
            {"id", kListTypeEnum},
            {"name", "Person List Type"},
            {"items", Json::array{kAllowList, kBlockList, kUnregistered}},
        },
        Json::object{
            {"id", kSexTypeEnum},
            {"name", "Sex Type"},
            {"items", Json::array{"male", "female"}},
        },
    };
}

} // namespace

// Rebuilt on each manifestString() call. The face type's enum and object definitions come from the
// typeLibrary below it.
Json buildDeviceAgentManifest()
{
    const Json::array faceAttributes{"personListType", "name", "sex", "remarks"};
    return Json::object{
        {"capabilities", "disableStreamSelection"},
        {"supportedTypes", Json::array{
            Json::object{{"objectTypeId", strPerson}},
            Json::object{{"objectTypeId", strCar}},
            Json::object{{"objectTypeId", strBike}},
            Json::object{{"objectTypeId", strFace}, {"attributes", faceAttributes}},
            Json::object{{"eventTypeId", strPerimeterAlarm}},
            Json::object{{"eventTypeId", strTripwireAlarm}},
        }},
        {"typeLibrary", Json::object{
            {"enumTypes", enumTypes()},
            {"objectTypes", Json::array{faceObjectType()}},
        }},
    };
}

//-------------------------------------------------------------------------------------------------
// Lifecycle.

DeviceAgent::DeviceAgent(const IDeviceInfo* deviceInfo):
    ConsumingDeviceAgent(deviceInfo, ini().enableOutput, ""),
    m_login(hostText(deviceInfo->login())),
    m_password(hostText(deviceInfo->password())),
    m_url(hostText(deviceInfo->url())),
    m_vendor(hostText(deviceInfo->vendor())),
    m_model(hostText(deviceInfo->model())),
    m_deviceId(hostText(deviceInfo->id())),
    m_channel(deviceInfo->channelNumber()),
    m_alive(std::make_shared<AliveGuard>())
{
    // parseUrl fills m_host from the URL; the port goes through a local int, which is then copied
    // into m_port.
    int port = kDefaultPort;
    netUtils::parseUrl(m_url, m_host, port);
    m_port = port;

    // The URL may carry the password in its user information: it is never logged.
    VIGREL_LOG(m_host, "DeviceAgent created for device[" + nx::kit::utils::toString(m_deviceId)
        + "]: " + nx::kit::utils::toString(m_vendor) + " " + nx::kit::utils::toString(m_model)
        + " URL: " + nx::kit::utils::toString(netUtils::maskUrlPassword(m_url))
        + " port: " + std::to_string(m_port) + " channel: " + std::to_string(m_channel));

    // Every zone has a labelled, hidden value before any configuration arrives.
    initZoneSettings();
}

DeviceAgent::~DeviceAgent()
{
    VIGREL_LOG(m_host, "Destroying device agent...");
    {
        // Waits for a closure that is inside its handler; later ones find the flag cleared.
        const std::lock_guard<std::mutex> lock(m_alive->mutex);
        m_alive->alive = false;
    }
    // Run after the flag is cleared: any closure called while stop() runs returns without touching
    // the agent.
    StopSubscription();
    VIGREL_LOG(m_host, "Device agent fully destroyed.");
}

void DeviceAgent::finalize()
{
    VIGREL_LOG(m_host, "finalize() called by server, waiting for ref release...");
    // Only logs; the base class does the rest.
    ConsumingDeviceAgent::finalize();
}

std::string DeviceAgent::manifestString() const
{
    return buildDeviceAgentManifest().dump();
}

void DeviceAgent::doSetNeededMetadataTypes(
    Result<void>* /*outResult*/, const IMetadataTypes* neededMetadataTypes)
{
    // A null set of types counts as none, and the link stops.
    int objectTypeCount = 0;
    int eventTypeCount = 0;
    if (neededMetadataTypes)
    {
        objectTypeCount = countAndRelease(neededMetadataTypes->objectTypeIds());
        eventTypeCount = countAndRelease(neededMetadataTypes->eventTypeIds());
    }

    VIGREL_LOG(m_host, "NeededMetadataTypes " + std::to_string(objectTypeCount)
        + " objectTypeIds, " + std::to_string(eventTypeCount) + " eventTypeIds");

    // Any needed type keeps the link running. Both calls return at once when the link is already
    // in the state asked for.
    if (objectTypeCount > 0 || eventTypeCount > 0)
        StartSubscription();
    else
        StopSubscription();
}

bool DeviceAgent::pushCompressedVideoFrame(Ptr<const ICompressedVideoPacket> /*videoFrame*/)
{
    // Frames are not analysed: each is accepted and dropped.
    return true;
}

void DeviceAgent::StartSubscription()
{
    const std::lock_guard<std::mutex> lock(m_subscriptionMutex);
    if (m_subscribed)
        return;

    // A new Subscriber each start: a stopped one is never reused.
    m_subscriber = std::make_shared<Subscriber>();
    m_subscriber->init(m_deviceId, m_url, m_channel, m_login, m_password);
    // Every callback is set before run().
    m_subscriber->m_onTripwireConfig = guarded(&linesOf, &DeviceAgent::storeLines);
    m_subscriber->m_onPerimeterConfig = guarded(&areasOf, &DeviceAgent::storeAreas);
    m_subscriber->m_onSmartVfdConfig = guarded(&vfdAreaOf, &DeviceAgent::storeVfdArea);
    m_subscriber->m_onPEAResult = guarded(&targetPacketOf, &DeviceAgent::pushMetadata);
    m_subscriber->m_onAlarmStatus = guarded(&alarmPacketOf, &DeviceAgent::pushMetadata);
    m_subscriber->m_onVfdMatchEvent = guarded(&faceMatchPacketOf, &DeviceAgent::pushMetadata);
    m_subscriber->m_onError = guarded(&errorTextOf, &DeviceAgent::onErrorReceived);
    if (!m_subscriber->run())
    {
        // No worker: nothing to stop. The next request for metadata types tries again.
        m_subscriber.reset();
        return;
    }
    // Set only after a successful run(), so StopSubscription() stops only a running subscriber.
    m_subscribed = true;
}

void DeviceAgent::StopSubscription()
{
    // Never taken by a closure, so a worker that delivers while stop() waits for it goes on.
    const std::lock_guard<std::mutex> lock(m_subscriptionMutex);
    if (!m_subscribed)
        return;

    // Stopped before it is released, so its worker ends while the agent still holds it.
    m_subscriber->stop();
    m_subscribed = false;
    VIGREL_LOG(m_host, "IPC Subscription stopped.");
    m_subscriber.reset();
}

void DeviceAgent::logHandlerFailure(const char* what) const noexcept
{
    // guarded() calls this from inside its catch blocks, so an exception thrown while logging must
    // not leave.
    try
    {
        VIGREL_LOG(m_host, std::string("Record handler failed: ") + what);
    }
    catch (...)
    {
        // Nothing is left to report with: the record is dropped.
    }
}

std::string DeviceAgent::errorTextOf(const std::string& error)
{
    // An identity step, so errors pass through guarded() like every other record.
    return error;
}

void DeviceAgent::onErrorReceived(const std::string& error)
{
    VIGREL_LOG(m_host, "Subscription Error: " + error);
    // A warning whose caption is the host and " Subscription Error", and whose text is the error.
    pushIntegrationDiagnosticEvent(IIntegrationDiagnosticEvent::Level::warning,
        m_host + " Subscription Error", error);
}

//-------------------------------------------------------------------------------------------------
// Zone setting values.

void DeviceAgent::initZoneSettings()
{
    for (int i = 0; i < kZoneCount; ++i)
        m_areaSettings[i] = initialZoneValue(zoneName(kAreaPrefix, i));

    for (int i = 0; i < kZoneCount; ++i)
    {
        m_lineSettings[i] = initialZoneValue(zoneName(kInitialLinePrefix, i));
        // Logged once per line at creation; the value holds only its label and a false
        // "showOnCamera".
        VIGREL_LOG(m_host, "Tripwire " + std::to_string(i) + " model: " + m_lineSettings[i]);
    }

    // The VFD zone's label is strVfdArea itself, with no index.
    m_vfdAreaSetting = initialZoneValue(strVfdArea);
}

DeviceAgent::LineUpdate DeviceAgent::linesOf(const TripwireConfig& config)
{
    // The update keeps its own copy of the configuration, for storeZones() to swap in.
    LineUpdate update{config, {}, {}};
    // Every slot is rebuilt: one beyond lineCount holds the parser's reset line.
    for (int i = 0; i < kZoneCount; ++i)
    {
        const TripwireLine& line = config.lines[i];
        // The two end points become a normalised point list; the direction word rides in the same
        // figure.
        const Json::object figure{
            {"type", kLineFigure},
            {"color", colorOr(line.color, kDefaultLineColor)},
            {"points", netUtils::convert2NormalizedPoints({line.startPoint, line.endPoint})},
            {"direction", directionWord(line.direction)},
        };
        setZoneValues(update.shown[i], update.hidden[i], figure, zoneName(kLinePrefix, i),
            config.enabled);
    }
    return update;
}

DeviceAgent::AreaUpdate DeviceAgent::areasOf(const PerimeterConfig& config)
{
    AreaUpdate update{config, {}, {}};
    for (int i = 0; i < kZoneCount; ++i)
    {
        const BoundaryInfo& region = config.regions[i];
        // A polygon with the region's points, in the camera's order.
        const Json::object figure{
            {"type", kPolygonFigure},
            {"color", colorOr(region.color, kDefaultAreaColor)},
            {"points", netUtils::convert2NormalizedPoints(region.points)},
        };
        setZoneValues(update.shown[i], update.hidden[i], figure, zoneName(kAreaPrefix, i),
            config.enabled);
    }
    return update;
}

DeviceAgent::VfdAreaUpdate DeviceAgent::vfdAreaOf(const SmartVfdConfig& config)
{
    VfdAreaUpdate update{config, {}, {}};
    // A box given by its two corners.
    const Json::object figure{
        {"type", kBoxFigure},
        {"color", kVfdAreaColor},
        {"points", netUtils::convert2NormalizedPoints(
            {config.regionTopLeft, config.regionBottomRight})},
    };
    setZoneValues(update.shown, update.hidden, figure, strVfdArea, config.enabled);
    return update;
}

template<typename Config, typename Values>
void DeviceAgent::storeZones(ZoneUpdate<Config, Values>& update, Config& config, Values& values,
    const char* receivedLine)
{
    const std::lock_guard<std::mutex> lock(m_configMutex);
    // Swaps instead of copying: the old configuration and values pass into the update and are
    // freed with it.
    std::swap(config, update.config);
    // Chosen under the lock, as settingsReceived() changes m_showZone under it: a change made
    // while the values were built holds for them too.
    std::swap(values, m_showZone && config.enabled ? update.shown : update.hidden);
    // Logged under the lock, after both swaps.
    VIGREL_LOG(m_host, receivedLine);
}

void DeviceAgent::storeLines(LineUpdate& update)
{
    storeZones(update, m_tripwireConfig, m_lineSettings, "Received tripwire config");
}

void DeviceAgent::storeAreas(AreaUpdate& update)
{
    storeZones(update, m_perimeterConfig, m_areaSettings, "Received perimeter config");
}

void DeviceAgent::storeVfdArea(VfdAreaUpdate& update)
{
    storeZones(update, m_vfdConfig, m_vfdAreaSetting, "Received VFD config");
}

Result<const ISettingsResponse*> DeviceAgent::settingsReceived()
{
    // Read before the lock is taken.
    const auto settings = currentSettings();

    const std::lock_guard<std::mutex> lock(m_configMutex);
    const auto showZone = settings.find(strShowZone);
    if (showZone != settings.end())
    {
        // Compared in lower case: "HIDE" hides as "hide" does. An absent key leaves m_showZone
        // unchanged.
        const std::string choice = asciiLower(showZone->second);
        if (choice == "default")
            m_showZone = ini().defaultShowZone;
        else
            m_showZone = choice != "hide";
    }

    // Each family shows only while it is chosen and its configuration is enabled, the same rule
    // storeZones() applies.
    const bool show = m_showZone;
    for (auto& value: m_areaSettings)
        netUtils::updateVisibility(value, show && m_perimeterConfig.enabled);
    for (auto& value: m_lineSettings)
        netUtils::updateVisibility(value, show && m_tripwireConfig.enabled);
    netUtils::updateVisibility(m_vfdAreaSetting, show && m_vfdConfig.enabled);

    // An empty response: no values are given back here.
    return {};
}

void DeviceAgent::getIntegrationSideSettings(Result<const ISettingsResponse*>* outResult) const
{
    // No plugin-side values while the camera link is not running.
    if (!m_subscribed)
        return;

    auto response = makePtr<SettingsResponse>();
    // Locked only after the response exists, so the lock covers only the reads of the values.
    const std::lock_guard<std::mutex> lock(m_configMutex);
    for (int i = 0; i < kZoneCount; ++i)
        response->setValue(zoneName(kAreaPrefix, i), m_areaSettings[i]);
    for (int i = 0; i < kZoneCount; ++i)
        response->setValue(zoneName(kLinePrefix, i), m_lineSettings[i]);
    response->setValue(strVfdArea, m_vfdAreaSetting);

    VIGREL_DEBUG_LOG(m_host, "Plugin-side settings provided.");
    *outResult = response.releasePtr();
}

bool DeviceAgent::isShowZone(const std::string& value) const
{
    // Compared exactly: the lowering settingsReceived() applies is not done here.
    if (value == "default")
        return ini().defaultShowZone;
    return value != "hide";
}

//-------------------------------------------------------------------------------------------------
// Metadata output.

DeviceAgent::ObjectUpdate DeviceAgent::targetPacketOf(const PEAResult& result)
{
    auto packet = makePtr<ObjectMetadataPacket>();
    // Taken once: the text may be long, and it is the same for every target.
    const netUtils::MacDigits mac(result.mac);
    int unknownTargets = 0;

    for (const TrajectoryResult& target: result.targets)
    {
        // Targets of an unknown kind still go into the packet, under kUnknownObjectType.
        const std::string* typeId = objectTypeOf(target.targetType);
        if (!typeId)
            ++unknownTargets;

        const auto item = makePtr<ObjectMetadata>();
        item->setTypeId(typeId ? *typeId : kUnknownObjectType);
        // A track comes from the camera's MAC and the target id, so the same target keeps its
        // track across packets.
        item->setTrackId(netUtils::makeTrackUuid(mac, target.targetId));
        item->setBoundingBox(netUtils::genBox(target.topLeft, target.bottomRight));
        packet->addItem(item);
    }

    ObjectUpdate update;
    // The line is built only when output is enabled; otherwise it stays empty and nothing is
    // logged.
    if (unknownTargets > 0 && ini().enableOutput)
        update.diagnosticLine = unknownKindLine(unknownTargets, result.xml);
    update.packet = std::move(packet);
    return update;
}

DeviceAgent::ObjectUpdate DeviceAgent::faceMatchPacketOf(const VfdMatchEvent& event)
{
    auto packet = makePtr<ObjectMetadataPacket>();
    const std::string list = listText(event.personListType);

    // For a person with an id, 125 s and 179 s both give bucket 2 and share a track. With an id of
    // 0 or below the key stays in seconds, so tracks are shared within one second only.
    int64_t timeKey = netUtils::toEpochSec(event.currentTime);
    if (event.personId > 0)
        timeKey /= kFaceTrackBucketSec;

    const auto item = makePtr<ObjectMetadata>();
    item->setTypeId(strFace);
    // The list's code is part of the track, so the same person under another list gets another
    // track.
    item->setTrackId(netUtils::makeTrackUuid(
        event.mac, event.personId, netUtils::faceListTypeCode(list), timeKey));
    // The whole frame, as face matches carry no box.
    item->setBoundingBox(netUtils::genBox(kFrameTopLeft, kFrameBottomRight));
    item->setConfidence(kFullConfidence);
    item->addAttribute(makePtr<Attribute>("personListType", list, kFullConfidence));
    item->addAttribute(makePtr<Attribute>("name", event.name, kFullConfidence));
    item->addAttribute(makePtr<Attribute>("sex", event.sex, kFullConfidence));
    // The camera's res field becomes the remarks attribute.
    item->addAttribute(makePtr<Attribute>("remarks", event.res, kFullConfidence));
    packet->addItem(item);

    ObjectUpdate update;
    update.packet = std::move(packet);
    return update;
}

DeviceAgent::EventUpdate DeviceAgent::alarmPacketOf(const AlarmStatus& status)
{
    auto packet = makePtr<EventMetadataPacket>();

    for (const AlarmInfo& alarm: status.alarms)
    {
        // Type 0 with id 7 gives "Line Crossing started" or "Line Crossing stopped" and the key
        // strTripwireAlarm followed by "_7".
        const AlarmKind kind = alarmKind(alarm.type);
        const auto item = makePtr<EventMetadata>();
        item->setTypeId(kind.typeId);
        item->setDescription(
            std::string(kind.description) + (alarm.active ? " started" : " stopped"));
        item->setIsActive(alarm.active);
        item->setConfidence(kFullConfidence);
        // The start and the stop of one alarm share the key.
        item->setKey(kind.typeId + "_" + std::to_string(alarm.id));
        packet->addItem(item);
    }

    EventUpdate update;
    update.packet = std::move(packet);
    return update;
}

void DeviceAgent::onTripwireConfigReceived(const TripwireConfig& config)
{
    // Runs both steps on the caller's thread, without the alive check or the exception handling
    // that guarded() adds.
    receive(&linesOf, &DeviceAgent::storeLines, config);
}

void DeviceAgent::onPerimeterConfigReceived(const PerimeterConfig& config)
{
    receive(&areasOf, &DeviceAgent::storeAreas, config);
}

void DeviceAgent::onSmartVfdConfigReceived(const SmartVfdConfig& config)
{
    receive(&vfdAreaOf, &DeviceAgent::storeVfdArea, config);
}

void DeviceAgent::onPEAResultReceived(const PEAResult& result)
{
    receive(&targetPacketOf, &DeviceAgent::pushMetadata, result);
}

void DeviceAgent::onAlarmStatusReceived(const AlarmStatus& status)
{
    receive(&alarmPacketOf, &DeviceAgent::pushMetadata, status);
}

void DeviceAgent::onVfdMatchEventReceived(const VfdMatchEvent& event)
{
    receive(&faceMatchPacketOf, &DeviceAgent::pushMetadata, event);
}

template<typename Packet>
void DeviceAgent::pushMetadata(MetadataUpdate<Packet>& update)
{
    // The diagnostic line is written before the packet goes out.
    if (!update.diagnosticLine.empty())
        VIGREL_LOG(m_host, update.diagnosticLine);
    // The stamp is the push time, not the camera's time in the record.
    update.packet->setTimestampUs(nowUs());
    // The update keeps a reference: a packet of many items is freed after the guard's mutex.
    pushMetadataPacket(update.packet);
}

// The closures that tests make name them too.
template void DeviceAgent::pushMetadata(ObjectUpdate& update);
template void DeviceAgent::pushMetadata(EventUpdate& update);

} // namespace nx::vms_server_plugins::analytics::Vigrel
