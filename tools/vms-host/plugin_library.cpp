#include "plugin_library.h"

#include <dirent.h>
#include <dlfcn.h>

#include <thread>

namespace vmshost {

namespace {

constexpr std::chrono::milliseconds kThreadPoll{50};
constexpr std::chrono::milliseconds kUnloadOnDestructionWait{5000};

std::string lastDlError(const char* fallback)
{
    const char* text = dlerror();
    return text ? text : fallback;
}

/** The ids of this process's threads now. */
std::set<std::string> processThreadIds()
{
    std::set<std::string> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return ids;
    while (const dirent* entry = readdir(tasks))
    {
        if (entry->d_name[0] != '.')
            ids.insert(entry->d_name);
    }
    closedir(tasks);
    return ids;
}

} // namespace

PluginLibrary::~PluginLibrary()
{
    // After an unload that gave up, the library stays loaded: no second wait.
    if (!m_keptLoaded)
        unload(kUnloadOnDestructionWait);
}

bool PluginLibrary::load(const std::string& path, std::string* error)
{
    // A runtime that starts a helper thread with the process's first thread (ThreadSanitizer
    // does) starts it now, so that it counts among the threads that are not the library's.
    std::thread([] {}).join();
    m_threadsBeforeLoad = processThreadIds();
    dlerror();
    // RTLD_LOCAL as a VMS loads plugins: each library keeps its own symbols.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle)
        *error = lastDlError("unknown dlopen error");
    return m_handle != nullptr;
}

void* PluginLibrary::symbol(const char* name, std::string* error) const
{
    dlerror();
    void* address = m_handle ? dlsym(m_handle, name) : nullptr;
    if (!address)
        *error = std::string("missing entry point ") + name + ": " + lastDlError("not loaded");
    return address;
}

bool PluginLibrary::unload(std::chrono::milliseconds threadWait)
{
    if (!m_handle)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + threadWait;
    while (hasThreadsStartedSinceLoad())
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            m_keptLoaded = true;
            return false;
        }
        std::this_thread::sleep_for(kThreadPoll);
    }
    dlclose(m_handle);
    m_handle = nullptr;
    return true;
}

bool PluginLibrary::hasThreadsStartedSinceLoad() const
{
    // By id, not by number: a thread that was there before and has ended since (or a thread
    // just joined, which the system may list a moment longer) must not hide one of the library.
    for (const std::string& id: processThreadIds())
    {
        if (m_threadsBeforeLoad.count(id) == 0)
            return true;
    }
    return false;
}

} // namespace vmshost
