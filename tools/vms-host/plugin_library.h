#pragma once

// The plugin's shared library, loaded with dlopen as a VMS server loads it.

#include <chrono>
#include <set>
#include <string>

namespace vmshost {

class PluginLibrary
{
public:
    PluginLibrary() = default;
    /** Unloads the library if it is still loaded (see unload), unless an unload gave up. */
    ~PluginLibrary();

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    /** False with dlerror's text when the library cannot be loaded. */
    bool load(const std::string& path, std::string* error);

    /** The address of an exported symbol, or null with a message. */
    void* symbol(const char* name, std::string* error) const;

    /**
     * Unloads the library once every thread started since load() has ended, waiting at most
     * `threadWait`: code of the library must not be unmapped under a thread of its own. False
     * (the library stays loaded) when threads are still running then.
     */
    bool unload(std::chrono::milliseconds threadWait);

private:
    bool hasThreadsStartedSinceLoad() const;

    void* m_handle = nullptr;
    std::set<std::string> m_threadsBeforeLoad; //< Their ids.
    bool m_keptLoaded = false; //< An unload gave up: threads of the library still ran.
};

} // namespace vmshost
