// Utility provider: what the host offers the plugin about its environment (the home directory).
#pragma once

#include <string>

#include <nx/sdk/helpers.h>

namespace nx::sdk {

class IUtilityProvider: public IRefCountable
{
public:
    using BaseInterface = IRefCountable;
    static const char* interfaceId() { return "nx::sdk::IUtilityProvider"; }

    /** The plugin's home directory (may be empty); a new reference that the caller releases. */
    virtual IString* homeDir() const = 0;
};

/** Host-side implementation serving a fixed home directory. */
class UtilityProvider: public RefCountable<IUtilityProvider>
{
public:
    explicit UtilityProvider(std::string homeDir): m_homeDir(std::move(homeDir)) {}

    IString* homeDir() const override { return new String(m_homeDir); }

private:
    const std::string m_homeDir;
};

} // namespace nx::sdk
