#pragma once

#include <nx/kit/ini_config.h>

namespace nx::vms_server_plugins::analytics::Vigrel {

/**
 * The plugin's process-wide switches, read once from "Brelo Q-Arc.ini". The switches are
 * plain members because the base class writes them when it reads the file; the plugin only
 * reads them.
 */
struct Ini: public nx::kit::IniConfig
{
    Ini(): IniConfig("Brelo Q-Arc.ini") {}

    bool enableOutput = regBoolParam(&enableOutput, false, "enableOutput",
        "Use NX_OUTPUT.");
    bool deviceDependent = regBoolParam(&deviceDependent, true, "deviceDependent",
        "Respective capability in the manifest.");
    bool defaultShowZone = regBoolParam(&defaultShowZone, true, "defaultShowZone",
        "Default value for ShowZone setting in DeviceAgent.");
};

/** The library's single Ini; the first call constructs it and reads the file. */
Ini& ini();

} // namespace nx::vms_server_plugins::analytics::Vigrel
