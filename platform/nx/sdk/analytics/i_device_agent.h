// IDeviceAgent: one camera's analytics object as the host sees it, and the host's handler.
#pragma once

#include <nx/sdk/analytics/i_metadata.h>
#include <nx/sdk/analytics/metadata_types.h>
#include <nx/sdk/diagnostic_event.h>
#include <nx/sdk/i_string.h>
#include <nx/sdk/result.h>
#include <nx/sdk/settings.h>

namespace nx::sdk::analytics {

class IDeviceAgent: public IRefCountable
{
public:
    using BaseInterface = IRefCountable;
    static const char* interfaceId() { return "nx::sdk::analytics::IDeviceAgent"; }

    /**
     * Implemented by the host. Each call's argument is valid for the call only: a handler
     * that keeps it adds a reference of its own. Calls may come from any thread of the plugin.
     */
    class IHandler: public IRefCountable
    {
    public:
        using BaseInterface = IRefCountable;
        static const char* interfaceId() { return "nx::sdk::analytics::IDeviceAgent::IHandler"; }

        virtual void handleMetadata(IMetadataPacket* metadataPacket) = 0;
        virtual void handleIntegrationDiagnosticEvent(IIntegrationDiagnosticEvent* event) = 0;
    };

    /** The agent keeps a reference to the handler; null detaches it. */
    virtual void setHandler(IHandler* handler) = 0;

    /** The result's value (may be null) is a new reference that the caller releases. */
    virtual Result<const ISettingsResponse*> setSettings(const IStringMap* settings) = 0;
    virtual Result<const ISettingsResponse*> pluginSideSettings() const = 0;
    virtual Result<const IString*> manifest() const = 0;

    virtual Result<void> setNeededMetadataTypes(const IMetadataTypes* neededMetadataTypes) = 0;

    /** The caller keeps its reference to the packet. */
    virtual Result<void> pushDataPacket(IDataPacket* dataPacket) = 0;

    /** Called once before the host's last release; nothing reaches the handler afterwards. */
    virtual void finalize() = 0;
};

} // namespace nx::sdk::analytics
