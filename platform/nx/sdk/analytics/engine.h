// Engine: helper base of a plugin's engine; the plugin overrides the virtual operations.
#pragma once

#include <mutex>
#include <string>

#include <nx/sdk/analytics/i_engine.h>
#include <nx/sdk/analytics/plugin_object.h>

namespace nx::sdk::analytics {

class Engine: public detail::PluginObject<IEngine>
{
public:
    Result<IDeviceAgent*> obtainDeviceAgent(const IDeviceInfo* deviceInfo) final;

    /** Keeps a reference to the handler; the plugin's engine pushes nothing through it. */
    void setHandler(IEngine::IHandler* handler) override;

    // isCompatible(const IDeviceInfo*) const and manifestString() const: the plugin's.

protected:
    explicit Engine(bool enableOutput, std::string printPrefix = "");

    /**
     * Sets the result to a new device agent (which the host then owns) or to an error; left
     * untouched, the host receives neither an agent nor an error.
     */
    virtual void doObtainDeviceAgent(
        Result<IDeviceAgent*>* outResult, const IDeviceInfo* deviceInfo) = 0;

private:
    mutable std::mutex m_mutex;
    Ptr<IEngine::IHandler> m_handler;
};

} // namespace nx::sdk::analytics
