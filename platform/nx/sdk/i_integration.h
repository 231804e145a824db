// IIntegration: the object createNxPlugin returns; the host's way to the plugin's engines.
#pragma once

#include <nx/sdk/analytics/i_engine.h>
#include <nx/sdk/utility_provider.h>

namespace nx::sdk {

class IIntegration: public IRefCountable
{
public:
    using BaseInterface = IRefCountable;
    static const char* interfaceId() { return "nx::sdk::IIntegration"; }

    /** The plugin manifest; a new reference that the caller releases. */
    virtual Result<const IString*> manifest() const = 0;

    /** The integration keeps a reference to the provider. */
    virtual void setUtilityProvider(IUtilityProvider* utilityProvider) = 0;

    /** A new engine (a new reference that the caller releases), or an error. */
    virtual Result<analytics::IEngine*> obtainEngine() = 0;
};

} // namespace nx::sdk
