// The library's entry point: the plugin manifest and the engine factory.

#include <string>

#include <nx/sdk/analytics/integration.h>
#include <nx/sdk/entry_points.h>
#include <nx/sdk/ptr.h>

#include "Integration/engine.h"

namespace nx::vms_server_plugins::analytics::Vigrel {

namespace {

const std::string manifest = R"json({
    "id": "Brelo.QArc",
    "name": "Brelo Q-Arc",
    "description": "Supports built-in analytics on Brelo cameras",
    "version": "4.1.9",
    "vendor": "Tavmarin"
}
)json";

nx::sdk::analytics::IEngine* createEngine(nx::sdk::analytics::Integration* integration)
{
    // Held by a Ptr until returned, so that a throwing initialize() releases the engine.
    auto engine = nx::sdk::makePtr<Engine>();
    engine->initialize(integration);
    return engine.releasePtr();
}

} // namespace

} // namespace nx::vms_server_plugins::analytics::Vigrel

extern "C" NX_PLUGIN_API nx::sdk::IIntegration* createNxPlugin()
{
    using namespace nx::vms_server_plugins::analytics::Vigrel;
    return new nx::sdk::analytics::Integration(manifest,
        [](nx::sdk::analytics::Integration* integration) { return createEngine(integration); });
}
