// The library's exported C entry points: createNxPlugin (the plugin's) and the SDK's own.
#pragma once

#include <map>
#include <string>

#include <nx/sdk/i_integration.h>

/** Exports a symbol from a library built with hidden visibility. */
#define NX_PLUGIN_API __attribute__((visibility("default")))

namespace nx::sdk {

/** Per-library data the SDK keeps: the library's name and the options a unit test set. */
class LibContext
{
public:
    const std::string& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }

    const std::map<std::string, std::string>& unitTestOptions() const { return m_unitTestOptions; }
    void setUnitTestOptions(std::map<std::string, std::string> options)
    {
        m_unitTestOptions = std::move(options);
    }

private:
    std::string m_name;
    std::map<std::string, std::string> m_unitTestOptions;
};

/** The SDK version that nxSdkVersion() reports. */
constexpr const char* kSdkVersion = "6.1.0 R7";

} // namespace nx::sdk

extern "C" {

/** Defined by the plugin (its main.cpp): a new integration that the host releases. */
NX_PLUGIN_API nx::sdk::IIntegration* createNxPlugin();

/** Defined by the SDK: the library's context, alive for the life of the library. */
NX_PLUGIN_API nx::sdk::LibContext* nxLibContext();
NX_PLUGIN_API const char* nxSdkVersion();
/** Copies the options into the library's context; null clears them. */
NX_PLUGIN_API void nxSetUnitTestOptions(const nx::sdk::IStringMap* options);

} // extern "C"

namespace nx::sdk {

/** Function-pointer types for hosts that look the entry points up with dlsym. */
using CreateNxPluginFunc = IIntegration* (*)();
using NxLibContextFunc = LibContext* (*)();
using NxSdkVersionFunc = const char* (*)();
using NxSetUnitTestOptionsFunc = void (*)(const IStringMap* options);

/** Names to look up. */
constexpr const char* kCreateNxPluginFuncName = "createNxPlugin";

} // namespace nx::sdk
