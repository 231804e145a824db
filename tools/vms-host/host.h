#pragma once

// The VMS side of the plugin's life: load the library, create the integration and the engine,
// obtain and drive one device agent per camera, read the plugin-side settings while running,
// and release everything in the order a VMS server does.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/analytics/i_engine.h>
#include <nx/sdk/device_info.h>
#include <nx/sdk/i_integration.h>
#include <nx/sdk/utility_provider.h>

#include "host_options.h"
#include "host_output.h"
#include "plugin_library.h"

namespace vmshost {

enum class StartResult
{
    started,
    failed, //< The plugin or a camera failed.
    badSetting, //< A --setting that the plugin's settings model does not take.
};

class Host
{
public:
    Host(Options options, Output* output);
    ~Host(); //< Calls stop().

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    /**
     * Loads the plugin, checks every camera's settings against the engine's settings model,
     * then starts every camera. A one-line message on the first failure; what was created
     * stays for stop() to release.
     */
    StartResult start(std::string* error);

    /**
     * One round of the running host: plugin-side settings and a video frame per camera, and
     * the notice for a camera that has given no metadata for --silence-notice seconds.
     */
    void tick();

    /**
     * Asks every agent for no types, finalises and releases all, unloads the library. False
     * when threads of the plugin were still running at the end of the wait for them: the
     * library stays loaded. Again after the first call: the first call's answer.
     */
    bool stop();

private:
    struct Camera
    {
        CameraOptions options;
        nx::sdk::Ptr<nx::sdk::DeviceInfo> info;
        nx::sdk::Ptr<nx::sdk::analytics::IDeviceAgent::IHandler> handler;
        nx::sdk::Ptr<nx::sdk::analytics::IDeviceAgent> agent;
        bool typesRequested = false;
        std::string lastSettings; //< Compact text of the values last written.
        /** The values as the agent last gave them: an unchanged tick is not parsed again. */
        std::vector<std::pair<std::string, std::string>> lastRawSettings;
        bool settingsErrorReported = false;
        bool frameErrorReported = false;
        /** Set by the agent's handler on the plugin's thread at the first metadata packet. */
        std::shared_ptr<std::atomic<bool>> metadataSeen;
        std::chrono::steady_clock::time_point startedAt;
        bool silenceNoticed = false;
    };

    bool loadPlugin(std::string* error);
    bool startEngine(std::string* error);
    bool startCamera(Camera* camera, std::string* error);
    bool obtainAgent(Camera* camera, std::string* error);
    void sendSettings(Camera* camera);
    bool requestTypes(Camera* camera, std::string* error);
    void readPluginSideSettings(Camera* camera);
    void pushVideoFrame(Camera* camera);
    void reportSettings(Camera* camera, const nx::sdk::ISettingsResponse* response);
    bool checkSettings(std::string* error) const;
    void noticeSilence(Camera* camera);
    void stopCameras();
    /** Asks the camera's agent for no types, which stops its camera link. */
    static void stopCamera(Camera* camera);

    const Options m_options;
    Output& m_output;
    PluginLibrary m_library; //< Declared first: unloaded after every object is released.
    nx::sdk::Ptr<nx::sdk::IUtilityProvider> m_utilityProvider;
    nx::sdk::Ptr<nx::sdk::IIntegration> m_integration;
    nx::sdk::Ptr<nx::sdk::analytics::IEngine::IHandler> m_engineHandler;
    nx::sdk::Ptr<nx::sdk::analytics::IEngine> m_engine;
    Json m_engineManifest;
    std::vector<Camera> m_cameras;
    const std::string m_logDestination; //< Where standard error goes, for the notices.
    bool m_stopped = false;
    bool m_unloaded = false;
};

} // namespace vmshost
