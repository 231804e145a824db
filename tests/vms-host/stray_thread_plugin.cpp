// Built with the plugin's own sources into a library of its own: the plugin as it is, plus a
// thread that starts when the library is loaded and never ends, so that vms-host's stop finds a
// thread of the plugin still running however long it waits.

#include <unistd.h>

#include <thread>

namespace {

/** Waits for a signal that never comes: vms-host blocks SIGINT and SIGTERM in its threads. */
[[noreturn]] void strayThread()
{
    for (;;)
        pause();
}

const bool kStrayThreadStarted = []()
{
    std::thread(strayThread).detach();
    return true;
}();

} // namespace
