// Integration: the ready IIntegration a plugin's createNxPlugin returns (manifest + factory).
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <nx/sdk/analytics/i_engine.h>
#include <nx/sdk/i_integration.h>

namespace nx::sdk::analytics {

class Integration: public RefCountable<IIntegration>
{
public:
    /** Called with the integration itself; returns a new engine (count 1) for the host. */
    using EngineFactory = std::function<IEngine*(Integration* integration)>;

    Integration(std::string manifest, EngineFactory engineFactory);

    /** The manifest text given to the constructor, unchanged. */
    Result<const IString*> manifest() const override;

    void setUtilityProvider(IUtilityProvider* utilityProvider) override;

    /** Calls the factory with this; an exception or a null engine becomes an error. */
    Result<IEngine*> obtainEngine() override;

    /** The provider the host gave (a new reference held by the Ptr), or null. */
    Ptr<IUtilityProvider> utilityProvider() const;

private:
    const std::string m_manifest;
    const EngineFactory m_engineFactory;
    mutable std::mutex m_mutex;
    Ptr<IUtilityProvider> m_utilityProvider;
};

} // namespace nx::sdk::analytics
