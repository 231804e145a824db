#include "ini.h"

namespace nx::vms_server_plugins::analytics::Vigrel {

namespace {

/** Reads the file once the three switches have been registered. */
struct LoadedIni: Ini
{
    LoadedIni() { reload(); }
};

} // namespace

Ini& ini()
{
    // A function-local static: one thread constructs it, concurrent first callers wait.
    static LoadedIni instance;
    return instance;
}

} // namespace nx::vms_server_plugins::analytics::Vigrel
