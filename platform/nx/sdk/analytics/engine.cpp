/*
 * Engine base: obtainDeviceAgent defers to the plugin's doObtainDeviceAgent, and setHandler swaps
 * handlers under m_mutex, releasing the old one after unlocking.
 */
#include "engine.h"

namespace nx::sdk::analytics {

Engine::Engine(bool enableOutput, std::string printPrefix):
    PluginObject(enableOutput, std::move(printPrefix))
{
}

Result<IDeviceAgent*> Engine::obtainDeviceAgent(const IDeviceInfo* deviceInfo)
{
    return sdk::detail::filledResult<IDeviceAgent*>(
        this, &Engine::doObtainDeviceAgent, deviceInfo);
}

void Engine::setHandler(IEngine::IHandler* handler)
{
    auto newHandler = shareToPtr(handler);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_handler.swap(newHandler);
}

} // namespace nx::sdk::analytics
