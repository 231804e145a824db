/*
 * Implements the integration object and the library's C entry points. The manifest and engine
 * factory are fixed at construction, obtainEngine calls the factory with this integration, and the
 * utility provider, the only state that changes, is swapped and read under m_mutex.
 */
#include "integration.h"

#include <nx/sdk/entry_points.h>
#include <nx/sdk/helpers.h>

namespace nx::sdk::analytics {

Integration::Integration(std::string manifest, EngineFactory engineFactory):
    m_manifest(std::move(manifest)), m_engineFactory(std::move(engineFactory))
{
}

Result<const IString*> Integration::manifest() const
{
    // Each call returns a new String holding a copy of the manifest.
    return sdk::detail::resultOrError<const IString*>(
        [this]() { return Result<const IString*>(new String(m_manifest)); });
}

void Integration::setUtilityProvider(IUtilityProvider* utilityProvider)
{
    auto newProvider = shareToPtr(utilityProvider);
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_utilityProvider.swap(newProvider);
}

Result<IEngine*> Integration::obtainEngine()
{
    return sdk::detail::resultOrError<IEngine*>(
        [this]() -> Result<IEngine*>
        {
            // Calling an empty std::function would throw, so a missing factory is reported as an
            // error first. A null engine is likewise turned into an error instead of a success.
            if (!m_engineFactory)
                return error(ErrorCode::internalError, "No engine factory");
            IEngine* engine = m_engineFactory(this);
            if (!engine)
                return error(ErrorCode::internalError, "The engine factory gave no engine");
            return engine;
        });
}

Ptr<IUtilityProvider> Integration::utilityProvider() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // The copy is taken under the lock so that a concurrent setUtilityProvider cannot swap the
    // pointer mid-copy.
    return m_utilityProvider;
}

} // namespace nx::sdk::analytics

// The SDK's entry points live in this object file because every plugin links it (through
// Integration), so a static link of the platform library still exports them.

namespace {

nx::sdk::LibContext& libContext()
{
    // This function-local static is built on first use, with thread-safe initialisation, whichever
    // entry point runs first.
    static nx::sdk::LibContext context;
    return context;
}

} // namespace

extern "C" {

NX_PLUGIN_API nx::sdk::LibContext* nxLibContext()
{
    return &libContext();
}

NX_PLUGIN_API const char* nxSdkVersion()
{
    return nx::sdk::kSdkVersion;
}

NX_PLUGIN_API void nxSetUnitTestOptions(const nx::sdk::IStringMap* options)
{
    libContext().setUnitTestOptions(nx::sdk::toStdMap(options));
}

} // extern "C"
