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
    m_threadsBeforeLoad = processThreadCount();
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
    while (processThreadCount() > m_threadsBeforeLoad)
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

int processThreadCount()
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    int count = 0;
    while (const dirent* entry = readdir(tasks))
    {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(tasks);
    return count;
}

} // namespace vmshost
