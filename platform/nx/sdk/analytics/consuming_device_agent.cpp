/*
 * Implements the device agent base. The host's metadata-type and data-packet calls go to
 * overridable do-methods that fill in the given result, and the plugin's metadata and diagnostic
 * events go to the host's handler. The handler is the only shared state: m_handlerMutex guards
 * every swap and use of it and stays held during each handler call. finalize clears the handler,
 * so later pushes are dropped.
 */
#include "consuming_device_agent.h"

namespace nx::sdk::analytics {

ConsumingDeviceAgent::ConsumingDeviceAgent(
    const IDeviceInfo* deviceInfo, bool enableOutput, std::string printPrefix)
    :
    PluginObject(enableOutput, std::move(printPrefix)),
    m_deviceInfo(shareToPtr(deviceInfo))
{
}

void ConsumingDeviceAgent::setHandler(IDeviceAgent::IHandler* handler)
{
    // The new handler is wrapped before locking. The old one ends up in newHandler, which is
    // destroyed after the lock guard, so its release runs outside the mutex.
    auto newHandler = shareToPtr(handler);
    const std::lock_guard<std::mutex> lock(m_handlerMutex);
    m_handler.swap(newHandler);
}

Result<void> ConsumingDeviceAgent::setNeededMetadataTypes(
    const IMetadataTypes* neededMetadataTypes)
{
    return sdk::detail::filledResult<void>(
        this, &ConsumingDeviceAgent::doSetNeededMetadataTypes, neededMetadataTypes);
}

Result<void> ConsumingDeviceAgent::pushDataPacket(IDataPacket* dataPacket)
{
    return sdk::detail::filledResult<void>(
        this, &ConsumingDeviceAgent::doPushDataPacket, dataPacket);
}

void ConsumingDeviceAgent::finalize()
{
    setHandler(nullptr);
}

void ConsumingDeviceAgent::doSetNeededMetadataTypes(
    Result<void>* /*outResult*/, const IMetadataTypes* /*neededMetadataTypes*/)
{
}

void ConsumingDeviceAgent::doPushDataPacket(Result<void>* outResult, IDataPacket* dataPacket)
{
    auto videoFrame = queryInterfacePtr<const ICompressedVideoPacket>(dataPacket);
    // Packets that are not compressed video, and accepted frames, leave the result as given.
    if (videoFrame && !pushCompressedVideoFrame(std::move(videoFrame)))
        *outResult = error(ErrorCode::otherError, "The device agent rejected the video frame");
}

bool ConsumingDeviceAgent::pushCompressedVideoFrame(
    Ptr<const ICompressedVideoPacket> /*videoFrame*/)
{
    return true;
}

void ConsumingDeviceAgent::pushMetadataPacket(IMetadataPacket* metadataPacket)
{
    pushMetadataPacket(toPtr(metadataPacket));
}

void ConsumingDeviceAgent::pushMetadataPacket(Ptr<IMetadataPacket> metadataPacket)
{
    // A null packet returns before the mutex is taken.
    if (!metadataPacket)
        return;
    const std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (m_handler)
        m_handler->handleMetadata(metadataPacket.get());
}

void ConsumingDeviceAgent::pushIntegrationDiagnosticEvent(
    IIntegrationDiagnosticEvent::Level level, std::string caption, std::string description)
{
    // The event is built before locking, so only the handler call runs under the mutex.
    const auto event = makePtr<IntegrationDiagnosticEvent>(
        level, std::move(caption), std::move(description));
    const std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (m_handler)
        m_handler->handleIntegrationDiagnosticEvent(event.get());
}

} // namespace nx::sdk::analytics
