#pragma once

#include <nx/kit/ini_config.h>

namespace nx::vms_server_plugins::analytics::Vigrel {

/** The plugin's process-wide switches, read once from "Brelo Q-Arc.ini". */
struct Ini: public nx::kit::IniConfig
{
    Ini(): IniConfig("Brelo Q-Arc.ini") {}

    const bool enableOutput = regBoolParam(&enableOutput, false, "enableOutput",
        "Use NX_OUTPUT.");
    const bool deviceDependent = regBoolParam(&deviceDependent, true, "deviceDependent",
        "Respective capability in the manifest.");
    const bool defaultShowZone = regBoolParam(&defaultShowZone, true, "defaultShowZone",
        "Default value for ShowZone setting in DeviceAgent.");
};

/** The library's single Ini; the first call constructs it and reads the file. */
Ini& ini();

} // namespace nx::vms_server_plugins::analytics::Vigrel
