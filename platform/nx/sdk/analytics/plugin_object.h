// What the Engine and ConsumingDeviceAgent helper bases share: manifest and settings handling.
#pragma once

#include <map>
#include <string>

#include <nx/sdk/helpers.h>
#include <nx/sdk/settings.h>

namespace nx::sdk::analytics::detail {

/**
 * Implements manifest(), setSettings() and pluginSideSettings() of Interface on top of
 * virtual operations that the plugin overrides. No exception reaches the host.
 */
template<class Interface>
class PluginObject: public RefCountable<Interface>
{
public:
    Result<const IString*> manifest() const final
    {
        return sdk::detail::filledResult<const IString*>(this, &PluginObject::getManifest);
    }

    Result<const ISettingsResponse*> setSettings(const IStringMap* settings) final
    {
        return sdk::detail::filledResult<const ISettingsResponse*>(
            this, &PluginObject::doSetSettings, settings);
    }

    Result<const ISettingsResponse*> pluginSideSettings() const final
    {
        return sdk::detail::filledResult<const ISettingsResponse*>(
            this, &PluginObject::getIntegrationSideSettings);
    }

protected:
    PluginObject(bool enableOutput, std::string printPrefix):
        m_enableOutput(enableOutput), m_printPrefix(std::move(printPrefix))
    {
    }

    /** The manifest JSON text; asked anew at every request. */
    virtual std::string manifestString() const = 0;

    /** Default: a success with manifestString() as a new String. */
    virtual void getManifest(Result<const IString*>* outResult) const
    {
        *outResult = new String(manifestString());
    }

    /** Default: stores a copy of the settings, then answers with settingsReceived(). */
    virtual void doSetSettings(
        Result<const ISettingsResponse*>* outResult, const IStringMap* settings)
    {
        m_settings.assign(settings);
        *outResult = settingsReceived();
    }

    /** Called after new settings are stored; default: success without a response. */
    virtual Result<const ISettingsResponse*> settingsReceived() { return {}; }

    /** Default: leaves the result as given (success without a response). */
    virtual void getIntegrationSideSettings(Result<const ISettingsResponse*>* /*outResult*/) const
    {
    }

    /** A copy of the settings the host sent last (empty before any). */
    std::map<std::string, std::string> currentSettings() const { return m_settings.copy(); }

    bool isOutputEnabled() const { return m_enableOutput; }
    const std::string& printPrefix() const { return m_printPrefix; }

private:
    const bool m_enableOutput;
    const std::string m_printPrefix;
    sdk::detail::SettingsStore m_settings;
};

} // namespace nx::sdk::analytics::detail
