/*
 * Drives a plugin library the way a VMS server would: it loads the library, resolves its entry
 * points, creates the integration and the engine, and for each configured camera obtains a device
 * agent, sends it settings and requests the metadata types that the manifests declare. Host::start
 * runs these steps in order and stops at the first failure. Host::tick is then called repeatedly
 * to poll plugin-side settings, push an empty video frame and notice silent cameras. Host::stop
 * releases agents, engine and integration before unloading the library. Handlers called by the
 * plugin write metadata, diagnostics and manifests as JSON records to the shared Output.
 */
#include "host.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/analytics/metadata_types.h>
#include <nx/sdk/entry_points.h>
#include <nx/sdk/helpers.h>

#include "metadata_records.h"

namespace vmshost {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

namespace {

// Given to the library context before the integration is created.
constexpr const char* kLibraryName = "Brelo Q-Arc";
// Codec name of the empty frames that pushVideoFrame sends on every tick.
constexpr const char* kVideoCodec = "h264";

// Writes a diagnostic line to stderr, apart from the records written to the Output.
void note(const std::string& text)
{
    std::fprintf(stderr, "vms-host: %s\n", text.c_str());
}

// For example, code 3 with the message "x" gives "error 3: x"; without a message it gives just
// "error 3".
std::string errorText(const Error& error)
{
    const IString* message = error.errorMessage();
    return "error " + std::to_string(static_cast<int>(error.errorCode()))
        + (message ? std::string(": ") + message->str() : std::string());
}

/** The text of a result that carries a new IString reference. */
bool takeText(const Result<const IString*>& result, std::string* text, std::string* error)
{
    // toPtr adopts the reference, so the string is released on every path when value goes out of
    // scope.
    const auto value = toPtr(result.value());
    if (!result.isOk())
        *error = errorText(result.error());
    else if (!value)
        *error = "no text";
    else
        *text = value->str();
    // True only when the result is ok and the string is non-null; on failure *text is untouched
    // and *error says why.
    return result.isOk() && value;
}

/**
 * Whether the packet holds an object or an event: the agent also hands over empty event packets
 * (for the alarms of another channel), which show nothing of the camera's metadata.
 */
bool holdsItems(const IMetadataPacket* packet)
{
    // A packet that is neither an object packet nor an event packet counts as holding nothing, so
    // it never sets metadataSeen.
    if (const auto objects = queryInterfacePtr<const IObjectMetadataPacket>(packet))
        return objects->count() > 0;
    if (const auto events = queryInterfacePtr<const IEventMetadataPacket>(packet))
        return events->count() > 0;
    return false;
}

/** Hands what the device agent pushes to the output, on the plugin's threads. */
class AgentHandler: public RefCountable<IDeviceAgent::IHandler>
{
public:
    // The output must be non-null and must outlive the handler, since only a reference to it is
    // kept.
    AgentHandler(std::string deviceId, Output* output,
        std::shared_ptr<std::atomic<bool>> metadataSeen):
        m_deviceId(std::move(deviceId)), m_output(*output), m_metadataSeen(std::move(metadataSeen))
    {
    }

    void handleMetadata(IMetadataPacket* metadataPacket) override
    {
        // The flag is set before writing, so a packet with items counts as seen even if the output
        // cannot write it; empty packets leave it unset.
        if (holdsItems(metadataPacket))
            m_metadataSeen->store(true);
        // Every exception is caught here, so none propagates back into the plugin's thread.
        try
        {
            if (!m_output.writeMetadata(m_deviceId, metadataPacket))
                note("camera " + m_deviceId + ": a metadata packet of an unknown kind");
        }
        catch (const std::exception& e)
        {
            note("camera " + m_deviceId + ": cannot read a metadata packet: " + e.what());
        }
    }

    void handleIntegrationDiagnosticEvent(IIntegrationDiagnosticEvent* event) override
    {
        try
        {
            m_output.write(diagnosticRecord(m_deviceId, event));
        }
        catch (const std::exception& e)
        {
            note("camera " + m_deviceId + ": cannot read a diagnostic event: " + e.what());
        }
    }

private:
    const std::string m_deviceId;
    // Not owned; the Host's Output.
    Output& m_output;
    // Shared with the Camera entry, which reads it on the host's thread in noticeSilence.
    const std::shared_ptr<std::atomic<bool>> m_metadataSeen;
};

// Records the engine's diagnostic events; an empty device id marks them as engine-level.
class EngineHandler: public RefCountable<IEngine::IHandler>
{
public:
    explicit EngineHandler(Output* output): m_output(*output) {}

    void handleIntegrationDiagnosticEvent(IIntegrationDiagnosticEvent* event) override
    {
        try
        {
            m_output.write(diagnosticRecord("", event));
        }
        catch (const std::exception& e)
        {
            note(std::string("cannot read an engine diagnostic event: ") + e.what());
        }
    }

private:
    Output& m_output;
};

// The three library functions the host calls; each stays null until resolved.
struct EntryPoints
{
    CreateNxPluginFunc createNxPlugin = nullptr;
    NxLibContextFunc libContext = nullptr;
    NxSdkVersionFunc sdkVersion = nullptr;
};

template<class Function>
bool resolve(const PluginLibrary& library, const char* name, Function* function,
    std::string* error)
{
    *function = reinterpret_cast<Function>(library.symbol(name, error));
    // A missing symbol yields null, with the library's message left in *error.
    return *function != nullptr;
}

/** The entry points a VMS needs; the message names the first one missing. */
bool resolveEntryPoints(const PluginLibrary& library, EntryPoints* entryPoints,
    std::string* error)
{
    // && short-circuits, so resolution stops at the first missing name; that message is the one
    // kept, and the later pointers stay null.
    return resolve(library, kCreateNxPluginFuncName, &entryPoints->createNxPlugin, error)
        && resolve(library, "nxLibContext", &entryPoints->libContext, error)
        && resolve(library, "nxSdkVersion", &entryPoints->sdkVersion, error);
}

// For example, manifestRecord("engine", "", m) gives
// {"kind":"manifest","which":"engine","manifest":m}, with no "device" member.
Json manifestRecord(const char* which, const std::string& deviceId, Json manifest)
{
    Json record = {{"kind", "manifest"}, {"which", which}};
    if (!deviceId.empty())
        record["device"] = deviceId;
    record["manifest"] = std::move(manifest);
    return record;
}

/** The manifest of a getter's result, parsed; false with a message when it is not JSON. */
bool readManifest(const Result<const IString*>& result, const char* what, Json* manifest,
    std::string* error)
{
    std::string text;
    if (!takeText(result, &text, error))
    {
        *error = std::string("cannot read the ") + what + " manifest: " + *error;
        return false;
    }
    *manifest = parseJsonText(text, error);
    // parseJsonText reports failure only by filling *error, so success is judged by *error staying
    // empty; this relies on *error being empty on entry.
    if (!error->empty())
        *error = std::string("the ") + what + " manifest is not JSON: " + *error;
    return error->empty();
}

/** Calls `visit` for every setting of the model: an object with a text "name". */
void forEachSetting(const Json& node, const std::function<void(const Json&)>& visit)
{
    // Recurses through arrays and every object member, so settings nested in groups at any depth
    // are found, including a named object inside another setting.
    if (node.is_array())
    {
        for (const Json& element: node)
            forEachSetting(element, visit);
        return;
    }
    if (!node.is_object())
        return;
    // A node is visited before its members, so settings are reported in document order, parents
    // first.
    if (node.contains("name") && node.at("name").is_string())
        visit(node);
    for (const auto& member: node.items())
        forEachSetting(member.value(), visit);
}

/** Every setting of the model that declares a default value, as a VMS first sends it. */
std::map<std::string, std::string> settingDefaults(const Json& model)
{
    std::map<std::string, std::string> defaults;
    forEachSetting(model,
        [&](const Json& setting)
        {
            // A setting with no default is left out, so nothing is sent for it unless the camera's
            // options give a value.
            if (!setting.contains("defaultValue"))
                return;
            const Json& value = setting.at("defaultValue");
            // A name that appears twice keeps the later default, since visits run in document
            // order. A string default is taken as is; any other value goes through compactJson.
            defaults[setting.at("name").get<std::string>()] =
                value.is_string() ? value.get<std::string>() : compactJson(value);
        });
    return defaults;
}

/** A setting of the model; a choice lists the values it takes. */
struct ModelSetting
{
    std::string name;
    std::vector<std::string> choices; //< Empty: any value.
};

std::vector<ModelSetting> modelSettings(const Json& model)
{
    std::vector<ModelSetting> settings;
    forEachSetting(model,
        [&](const Json& setting)
        {
            // Only string entries of "range" become choices; a numeric range such as [0, 10] gives
            // no choices, so checkSettings accepts any value for it.
            ModelSetting entry{setting.at("name").get<std::string>(), {}};
            const Json& range = setting.contains("range") ? setting.at("range") : Json();
            // A missing or non-array range iterates an empty array.
            for (const Json& choice: range.is_array() ? range : Json::array())
            {
                if (choice.is_string())
                    entry.choices.push_back(choice.get<std::string>());
            }
            settings.push_back(std::move(entry));
        });
    return settings;
}

std::string joinNames(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name: names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

/** Where this process's standard error goes, for a reader who looks for the plugin's log. */
std::string standardErrorDestination()
{
    // A terminal is named first. Otherwise the procfs link of descriptor 2 is resolved, and only
    // an absolute path to a regular file is named; pipes and sockets give the plain answer.
    if (isatty(STDERR_FILENO))
        return "standard error (this terminal)";
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink("/proc/self/fd/2", error);
    if (!error && target.is_absolute() && std::filesystem::is_regular_file(target, error))
        return "standard error, the file " + target.string();
    return "standard error";
}

/** The ids of `key` in a list of type entries, appended once each. */
void collectIds(const Json& list, const char* key, std::vector<std::string>* ids)
{
    if (!list.is_array())
        return;
    for (const Json& entry: list)
    {
        // Entries that are not objects with a string under `key` are skipped silently.
        if (!entry.is_object() || !entry.contains(key) || !entry.at(key).is_string())
            continue;
        const std::string id = entry.at(key).get<std::string>();
        // The linear search keeps the first-seen order and drops duplicates.
        if (std::find(ids->begin(), ids->end(), id) == ids->end())
            ids->push_back(id);
    }
}

const Json& member(const Json& object, const char* key)
{
    // The static null stands in for any missing member, so calls such as member(member(x, "a"),
    // "b") need no checks.
    static const Json kNull;
    return object.is_object() && object.contains(key) ? object.at(key) : kNull;
}

/** Every object and event type that the two manifests declare. */
Ptr<MetadataTypes> declaredTypes(const Json& engineManifest, const Json& agentManifest)
{
    std::vector<std::string> objectTypes;
    std::vector<std::string> eventTypes;
    // The agent's supportedTypes come first, then the type libraries of the agent and then of the
    // engine; an id declared in several places is requested once.
    const Json& supported = member(agentManifest, "supportedTypes");
    collectIds(supported, "objectTypeId", &objectTypes);
    collectIds(supported, "eventTypeId", &eventTypes);
    for (const Json* manifest: {&agentManifest, &engineManifest})
    {
        const Json& library = member(*manifest, "typeLibrary");
        collectIds(member(library, "objectTypes"), "id", &objectTypes);
        collectIds(member(library, "eventTypes"), "id", &eventTypes);
    }
    auto types = makePtr<MetadataTypes>();
    for (const std::string& id: objectTypes)
        types->addObjectTypeId(id);
    for (const std::string& id: eventTypes)
        types->addEventTypeId(id);
    return types;
}

int64_t nowUs()
{
    // Wall-clock microseconds since the epoch, used as the frame timestamp.
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
}

/** The named values as texts, a missing text as empty, as settingValues reads them. */
std::vector<std::pair<std::string, std::string>> rawSettings(const IStringMap* values)
{
    std::vector<std::pair<std::string, std::string>> raw;
    // A null map gives an empty list; entries with a null name are dropped and a null value
    // becomes "".
    for (int i = 0; values && i < values->count(); ++i)
    {
        const char* name = values->key(i);
        const char* value = values->value(i);
        if (name)
            raw.emplace_back(name, value ? value : "");
    }
    return raw;
}

} // namespace

// The log destination is determined once, at construction, for later silence notices.
Host::Host(Options options, Output* output):
    m_options(std::move(options)), m_output(*output), m_logDestination(standardErrorDestination())
{
}

Host::~Host()
{
    // stop() answers repeat calls from its first run, so stopping explicitly before destruction is
    // harmless.
    stop();
}

StartResult Host::start(std::string* error)
{
    // The plugin and engine come first because checkSettings needs the engine manifest; a failure
    // there returns failed, before any setting is checked.
    if (!loadPlugin(error) || !startEngine(error))
        return StartResult::failed;
    // The settings model comes with the engine manifest: checked before any camera starts.
    if (!checkSettings(error))
        return StartResult::badSetting;
    for (const CameraOptions& options: m_options.cameras)
    {
        // The entry is added before starting, so whatever a failing camera created is still
        // released by stop(). Start returns at the first failing camera, and later cameras are not
        // started.
        m_cameras.push_back(Camera());
        m_cameras.back().options = options;
        if (!startCamera(&m_cameras.back(), error))
            return StartResult::failed;
    }
    return StartResult::started;
}

bool Host::checkSettings(std::string* error) const
{
    // A manifest without deviceAgentSettingsModel gives an empty model, so every setting a camera
    // names is then unknown.
    const std::vector<ModelSetting> model =
        modelSettings(member(m_engineManifest, "deviceAgentSettingsModel"));
    std::vector<std::string> names;
    for (const ModelSetting& setting: model)
        names.push_back(setting.name);
    for (const CameraOptions& camera: m_options.cameras)
    {
        for (const auto& value: camera.settings)
        {
            const auto setting = std::find_if(model.begin(), model.end(),
                [&](const ModelSetting& entry) { return entry.name == value.first; });
            if (setting == model.end())
            {
                *error = "camera " + camera.id + ": unknown setting \"" + value.first
                    + "\"; the settings model has " + joinNames(names);
                return false;
            }
            const auto& choices = setting->choices;
            // Empty choices accept any value. With choices {"on", "off"}, the value "yes" fails
            // with "...it takes on, off".
            if (!choices.empty()
                && std::find(choices.begin(), choices.end(), value.second) == choices.end())
            {
                *error = "camera " + camera.id + ": bad value \"" + value.second
                    + "\" for the setting " + value.first + "; it takes " + joinNames(choices);
                return false;
            }
        }
    }
    return true;
}

bool Host::loadPlugin(std::string* error)
{
    std::string dlError;
    if (!m_library.load(m_options.pluginPath, &dlError))
    {
        *error = "cannot load the plugin \"" + m_options.pluginPath + "\": " + dlError;
        return false;
    }
    EntryPoints entryPoints;
    if (!resolveEntryPoints(m_library, &entryPoints, error))
    {
        *error = "\"" + m_options.pluginPath + "\" is no plugin: " + *error;
        return false;
    }
    // libContext may return null; the name is set only when a context exists, and before
    // createNxPlugin runs.
    if (LibContext* context = entryPoints.libContext())
        context->setName(kLibraryName);
    m_integration = toPtr(entryPoints.createNxPlugin());
    if (!m_integration)
    {
        *error = "createNxPlugin() of \"" + m_options.pluginPath + "\" gave no integration";
        return false;
    }
    Json manifest;
    if (!readManifest(m_integration->manifest(), "plugin", &manifest, error))
        return false;
    // The plugin manifest is recorded before the utility provider is handed over.
    m_output.write(manifestRecord("plugin", "", std::move(manifest)));
    m_utilityProvider = makePtr<UtilityProvider>(m_options.homeDir);
    m_integration->setUtilityProvider(m_utilityProvider.get());
    return true;
}

bool Host::startEngine(std::string* error)
{
    const Result<IEngine*> result = m_integration->obtainEngine();
    // The value is adopted before the check, so an engine returned together with an error is still
    // released.
    m_engine = toPtr(result.value());
    if (!result.isOk() || !m_engine)
    {
        *error = "the plugin gave no engine: "
            + (result.isOk() ? std::string("null") : errorText(result.error()));
        return false;
    }
    // The handler is set before the manifest is read, so diagnostics raised from then on are
    // recorded.
    m_engineHandler = makePtr<EngineHandler>(&m_output);
    m_engine->setHandler(m_engineHandler.get());
    if (!readManifest(m_engine->manifest(), "engine", &m_engineManifest, error))
        return false;
    m_output.write(manifestRecord("engine", "", m_engineManifest));

    // The engine declares no settings of its own; a VMS still sends it their (empty) values.
    const auto settings = makePtr<StringMap>();
    const Result<const ISettingsResponse*> answer = m_engine->setSettings(settings.get());
    // Adopted only so that the response's reference is released; its contents are not reported.
    const auto response = toPtr(answer.value());
    if (!answer.isOk())
        note("the engine refused its settings: " + errorText(answer.error()));
    // A refusal is only noted and never fails the start.
    return true;
}

bool Host::startCamera(Camera* camera, std::string* error)
{
    const CameraOptions& options = camera->options;
    camera->info = makePtr<DeviceInfo>();
    camera->info->setId(options.id);
    camera->info->setVendor(options.vendor);
    camera->info->setModel(options.model);
    camera->info->setUrl(options.url);
    camera->info->setLogin(options.login);
    camera->info->setPassword(options.password);
    camera->info->setChannelNumber(options.channel);

    const bool compatible = m_engine->isCompatible(camera->info.get());
    // The compatibility answer is recorded whether true or false.
    m_output.write({{"kind", "compatible"}, {"device", options.id}, {"value", compatible}});
    if (!compatible)
    {
        *error = "camera " + options.id + " (vendor \"" + options.vendor + "\", model \""
            + options.model + "\") is not compatible: no manifest in \"" + m_options.homeDir
            + "\" accepts it";
        return false;
    }
    // Order: agent, then settings, then types. startedAt is set only after the types are
    // requested, so the silence timer starts from that point.
    if (!obtainAgent(camera, error))
        return false;
    sendSettings(camera);
    if (!requestTypes(camera, error))
        return false;
    camera->startedAt = std::chrono::steady_clock::now();
    return true;
}

bool Host::obtainAgent(Camera* camera, std::string* error)
{
    const std::string& id = camera->options.id;
    const Result<IDeviceAgent*> result = m_engine->obtainDeviceAgent(camera->info.get());
    camera->agent = toPtr(result.value());
    if (!result.isOk() || !camera->agent)
    {
        *error = "the engine gave no device agent for camera " + id + ": "
            + (result.isOk() ? std::string("null") : errorText(result.error()));
        return false;
    }
    // A shared_ptr is used because Camera entries live in a vector and move when it grows, while
    // the handler keeps the flag on the plugin's threads.
    camera->metadataSeen = std::make_shared<std::atomic<bool>>(false);
    camera->handler = makePtr<AgentHandler>(id, &m_output, camera->metadataSeen);
    // The handler is attached before settings and types are sent, so no packet arrives without it.
    camera->agent->setHandler(camera->handler.get());
    return true;
}

void Host::sendSettings(Camera* camera)
{
    // Model defaults come first and the camera's options override them. The map sends each name
    // once, sorted; defaults {mode: "auto"} with option mode=night send mode=night.
    std::map<std::string, std::string> values =
        settingDefaults(member(m_engineManifest, "deviceAgentSettingsModel"));
    for (const auto& setting: camera->options.settings)
        values[setting.first] = setting.second;
    const auto settings = makePtr<StringMap>();
    for (const auto& value: values)
        settings->setItem(value.first, value.second);

    const Result<const ISettingsResponse*> result = camera->agent->setSettings(settings.get());
    const auto response = toPtr(result.value());
    if (!result.isOk())
        note("camera " + camera->options.id + " refused its settings: " + errorText(result.error()));
    // A response is reported whenever present, even alongside an error.
    if (response)
        reportSettings(camera, response.get());
}

bool Host::requestTypes(Camera* camera, std::string* error)
{
    Json manifest;
    if (!readManifest(camera->agent->manifest(), "device agent", &manifest, error))
        return false;
    // Types are taken from the manifest before it is moved into the record.
    const auto types = declaredTypes(m_engineManifest, manifest);
    m_output.write(manifestRecord("deviceAgent", camera->options.id, std::move(manifest)));
    // Unlike a settings refusal, refusing the types fails the camera's start.
    const Result<void> result = camera->agent->setNeededMetadataTypes(types.get());
    if (!result.isOk())
    {
        *error = "camera " + camera->options.id
            + " refused the metadata types: " + errorText(result.error());
        return false;
    }
    // Gates both the silence notice and the unsubscription in stopCameras.
    camera->typesRequested = true;
    return true;
}

void Host::tick()
{
    for (Camera& camera: m_cameras)
    {
        // Cameras whose agent was never obtained, or was released by stop(), are skipped.
        if (!camera.agent)
            continue;
        readPluginSideSettings(&camera);
        pushVideoFrame(&camera);
        noticeSilence(&camera);
    }
}

void Host::noticeSilence(Camera* camera)
{
    const std::chrono::seconds silence(m_options.silenceNoticeSec);
    // A value of 0 disables the notice. With 30, a camera that has given no packet with items 30 s
    // after its types were requested gets one notice, and never another.
    if (camera->silenceNoticed || silence.count() == 0 || !camera->typesRequested
        || camera->metadataSeen->load()
        || std::chrono::steady_clock::now() - camera->startedAt < silence)
    {
        return;
    }
    // The plugin itself warns only after its fifth failed attempt, much later.
    camera->silenceNoticed = true;
    m_output.notice(camera->options.id,
        "no metadata " + std::to_string(silence.count()) + " s after its start; the plugin's "
            "log lines for it (tag [" + camera->options.host + "]) go to " + m_logDestination);
}

void Host::readPluginSideSettings(Camera* camera)
{
    const Result<const ISettingsResponse*> result = camera->agent->pluginSideSettings();
    const auto response = toPtr(result.value());
    // Only the first failure per camera is noted; a response that comes with an error is still
    // reported.
    if (!result.isOk() && !camera->settingsErrorReported)
    {
        camera->settingsErrorReported = true;
        note("camera " + camera->options.id + ": no plugin-side settings: "
            + errorText(result.error()));
    }
    if (response)
        reportSettings(camera, response.get());
}

void Host::reportSettings(Camera* camera, const ISettingsResponse* response)
{
    const auto errors = toPtr(response->errors());
    // Errors are noted on every call, without de-duplication.
    for (int i = 0; errors && i < errors->count(); ++i)
    {
        note("camera " + camera->options.id + ": setting " + errors->key(i) + ": "
            + errors->value(i));
    }
    const auto values = toPtr(response->values());
    auto raw = rawSettings(values.get());
    // Comparing the raw texts skips parsing when nothing changed since the last tick.
    if (raw == camera->lastRawSettings)
        return; //< The same texts give the same record, already written or empty.
    camera->lastRawSettings = std::move(raw);
    Json record = {{"kind", "settings"}, {"device", camera->options.id},
        {"values", settingValues(values.get())}};
    // The raw texts are already remembered, so an unchanged empty answer stays silent on later
    // ticks.
    if (record["values"].empty())
        return;
    std::string text = compactJson(record["values"]);
    // Different raw texts can parse to the same values; comparing the compact text prevents a
    // repeated record.
    if (text == camera->lastSettings)
        return;
    camera->lastSettings = std::move(text);
    m_output.write(record);
}

void Host::pushVideoFrame(Camera* camera)
{
    const auto frame = makePtr<CompressedVideoPacket>(nowUs(), kVideoCodec, std::string());
    const Result<void> result = camera->agent->pushDataPacket(frame.get());
    // Only the first refusal per camera is noted.
    if (!result.isOk() && !camera->frameErrorReported)
    {
        camera->frameErrorReported = true;
        note("camera " + camera->options.id + " refused a video frame: "
            + errorText(result.error()));
    }
}

void Host::stopCameras()
{
    // A camera that never answers its unsubscription holds its agent's stop for the whole
    // time-out: the stops run at once, each on a thread of its own, so that they cost one
    // time-out together instead of one each.
    std::vector<std::thread> stops;
    for (Camera& camera: m_cameras)
    {
        // Only agents whose types were requested are asked to unsubscribe.
        if (!camera.agent || !camera.typesRequested)
            continue;
        try
        {
            // Each thread gets its own Camera; m_cameras is not changed while the threads run.
            stops.emplace_back(&Host::stopCamera, &camera);
        }
        catch (const std::system_error&) //< No thread to be had: this one stops it.
        {
            stopCamera(&camera);
        }
    }
    // All unsubscriptions finish before any agent is finalised.
    for (std::thread& stop: stops)
        stop.join();
    for (Camera& camera: m_cameras)
    {
        // Every agent is finalised, including those whose types were never requested.
        if (camera.agent)
            camera.agent->finalize();
    }
    for (Camera& camera: m_cameras)
    {
        // The agent is released before its handler and device info; "stopped" is recorded only for
        // cameras that had an agent.
        const bool hadAgent = static_cast<bool>(camera.agent);
        camera.agent.reset();
        camera.handler.reset();
        camera.info.reset();
        if (hadAgent)
            m_output.write({{"kind", "stopped"}, {"device", camera.options.id}});
    }
}

void Host::stopCamera(Camera* camera)
{
    const auto noTypes = makePtr<MetadataTypes>();
    const Result<void> result = camera->agent->setNeededMetadataTypes(noTypes.get());
    if (!result.isOk())
        note("camera " + camera->options.id + ": stopping failed: " + errorText(result.error()));
}

bool Host::stop()
{
    // A repeat call returns the first call's answer and releases nothing more.
    if (m_stopped)
        return m_unloaded;
    m_stopped = true;
    stopCameras();
    // The handler is detached before the engine and the handler are released.
    if (m_engine)
        m_engine->setHandler(nullptr);
    m_engine.reset();
    m_engineHandler.reset();
    m_integration.reset();
    m_utilityProvider.reset();
    // Waits up to pluginThreadsWaitMs for the plugin's threads; on false the library stays loaded.
    m_unloaded = m_library.unload(std::chrono::milliseconds(m_options.pluginThreadsWaitMs));
    if (!m_unloaded)
        note("threads of the plugin are still running; the library stays loaded");
    return m_unloaded;
}

} // namespace vmshost
