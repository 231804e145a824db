#pragma once

#include <string>
#include <vector>

#include <nx/kit/json.h>
#include <nx/sdk/analytics/engine.h>
#include <nx/sdk/analytics/integration.h>
#include <nx/sdk/device_info.h>
#include <nx/sdk/result.h>

namespace nx::vms_server_plugins::analytics::Vigrel {

/** The whole engine manifest; "capabilities" follows the deviceDependent switch. */
nx::kit::detail::json11::Json buildEngineManifest();

/** The settings section of intrusion area `n` ("VA Area n"). */
nx::kit::detail::json11::Json buildAreaSection(int n);

/** The settings section of crossing line `n` ("VA Line n"). */
nx::kit::detail::json11::Json buildLineSection(int n);

/** The settings section of the face-recognition area. */
nx::kit::detail::json11::Json buildVfdAreaSection();

/**
 * The plugin's engine: loads the compatibility manifests of the plugin's home directory into
 * the process-wide store when initialised, answers the compatibility question from it and
 * creates one DeviceAgent per compatible camera.
 */
class Engine: public nx::sdk::analytics::Engine
{
public:
    Engine();
    ~Engine() override;

    /** Called once by the engine factory, before the VMS sees the engine. */
    void initialize(nx::sdk::analytics::Integration* integration);

    bool isCompatible(const nx::sdk::IDeviceInfo* deviceInfo) const override;

protected:
    void doObtainDeviceAgent(nx::sdk::Result<nx::sdk::analytics::IDeviceAgent*>* outResult,
        const nx::sdk::IDeviceInfo* deviceInfo) override;

    std::string manifestString() const override;

private:
    void obtainPluginHomeDir();
    void loadCompatibleManifests();

    /** Lists the manifest files directly in `dir` into m_manifestFiles; returns their count. */
    std::size_t collectManifestFiles(const std::string& dir);

private:
    nx::sdk::analytics::Integration* m_integration = nullptr; //< Not owned.
    std::string m_pluginHomeDir;
    std::vector<std::string> m_manifestFiles;
};

} // namespace nx::vms_server_plugins::analytics::Vigrel
