// IEngine: the analytics engine as the host sees it (compatibility, device agents, settings).
#pragma once

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/device_info.h>

namespace nx::sdk::analytics {

class IEngine: public IRefCountable
{
public:
    using BaseInterface = IRefCountable;
    static const char* interfaceId() { return "nx::sdk::analytics::IEngine"; }

    /** Implemented by the host; the event is valid for the call only. */
    class IHandler: public IRefCountable
    {
    public:
        using BaseInterface = IRefCountable;
        static const char* interfaceId() { return "nx::sdk::analytics::IEngine::IHandler"; }

        virtual void handleIntegrationDiagnosticEvent(IIntegrationDiagnosticEvent* event) = 0;
    };

    /** The result's value is a new reference that the caller releases. */
    virtual Result<const IString*> manifest() const = 0;

    virtual bool isCompatible(const IDeviceInfo* deviceInfo) const = 0;

    /**
     * A new device agent (a new reference the caller releases), or a success with null when
     * the engine does not serve the device, or an error.
     */
    virtual Result<IDeviceAgent*> obtainDeviceAgent(const IDeviceInfo* deviceInfo) = 0;

    virtual Result<const ISettingsResponse*> setSettings(const IStringMap* settings) = 0;
    virtual Result<const ISettingsResponse*> pluginSideSettings() const = 0;

    /** The engine keeps a reference to the handler; null detaches it. */
    virtual void setHandler(IHandler* handler) = 0;
};

} // namespace nx::sdk::analytics
