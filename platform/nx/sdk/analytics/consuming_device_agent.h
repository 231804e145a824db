// ConsumingDeviceAgent: helper base of a plugin's device agent (one per camera).
#pragma once

#include <mutex>
#include <string>

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/analytics/plugin_object.h>
#include <nx/sdk/device_info.h>

namespace nx::sdk::analytics {

/**
 * Serves the host's calls through virtual operations the plugin overrides, and hands the
 * plugin's metadata and diagnostic events to the host's handler. The hand-overs may be made
 * from any thread; they are serialised by the base's own mutex, which is held while the
 * handler runs (so a handler must not call setHandler or finalize of the same agent).
 */
class ConsumingDeviceAgent: public detail::PluginObject<IDeviceAgent>
{
public:
    void setHandler(IDeviceAgent::IHandler* handler) override;
    Result<void> setNeededMetadataTypes(const IMetadataTypes* neededMetadataTypes) final;
    Result<void> pushDataPacket(IDataPacket* dataPacket) final;

    /** Detaches the host's handler: later pushes are dropped. */
    void finalize() override;

protected:
    ConsumingDeviceAgent(const IDeviceInfo* deviceInfo, bool enableOutput,
        std::string printPrefix = "");

    /** Default: leaves the result as given (success). */
    virtual void doSetNeededMetadataTypes(
        Result<void>* outResult, const IMetadataTypes* neededMetadataTypes);

    /** Default: routes a compressed video frame to pushCompressedVideoFrame(). */
    virtual void doPushDataPacket(Result<void>* outResult, IDataPacket* dataPacket);

    /** Default: accepts the frame; returning false reports an error to the host. */
    virtual bool pushCompressedVideoFrame(Ptr<const ICompressedVideoPacket> videoFrame);

    /**
     * Takes over the caller's reference to the packet (call it with `packet.releasePtr()`):
     * the handler gets the packet for the duration of its call, then the reference is
     * released. Without a handler the packet is just released.
     */
    void pushMetadataPacket(IMetadataPacket* metadataPacket);

    /** The same for a Ptr: the packet is released when the last other reference goes. */
    void pushMetadataPacket(Ptr<IMetadataPacket> metadataPacket);

    /** Hands a new event to the handler for the duration of its call. */
    void pushIntegrationDiagnosticEvent(IIntegrationDiagnosticEvent::Level level,
        std::string caption, std::string description);

    /** The device info given at construction (the base keeps a reference). */
    const IDeviceInfo* deviceInfo() const { return m_deviceInfo.get(); }

private:
    const Ptr<const IDeviceInfo> m_deviceInfo;
    mutable std::mutex m_handlerMutex;
    Ptr<IDeviceAgent::IHandler> m_handler;
};

} // namespace nx::sdk::analytics
