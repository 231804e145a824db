// Checks of the .ini switches that need a process of their own: the directory rule reads
// the environment once, and ini() reads its file once per process.
//
// Usage: ini_process_check MODE. The environment (NX_INI_DIR, HOME, QARC_INI_TEST_ROOT)
// comes from ctest; the directories it names are created here, and any file left there by
// an earlier run is replaced before the first ini() call. Nothing outside
// QARC_INI_TEST_ROOT is ever written, so a run by hand cannot touch a real .ini file.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nx/kit/debug.h>
#include <nx/kit/ini_config.h>

#include "ini.h"
#include "log.h"

namespace {

using nx::vms_server_plugins::analytics::Vigrel::ini;

const std::string kFileName = "Brelo Q-Arc.ini";

int g_failures = 0;

void check(bool condition, const std::string& what)
{
    if (!condition)
    {
        std::cerr << "FAILED: " << what << "\n";
        ++g_failures;
    }
}

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

/** The directory named by the environment, created and emptied of the file. */
std::string preparedDir(const std::string& dir)
{
    const std::string root = env("QARC_INI_TEST_ROOT");
    if (root.empty() || dir.compare(0, root.size(), root) != 0)
    {
        std::cerr << "refusing to write outside QARC_INI_TEST_ROOT: " << dir << "\n";
        std::exit(2);
    }
    std::filesystem::create_directories(dir);
    std::filesystem::remove(dir + kFileName);
    return dir;
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::trunc) << content;
}

void checkSwitches(bool enableOutput, bool deviceDependent, bool defaultShowZone)
{
    check(ini().enableOutput == enableOutput, "enableOutput");
    check(ini().deviceDependent == deviceDependent, "deviceDependent");
    check(ini().defaultShowZone == defaultShowZone, "defaultShowZone");
}

/** What the plugin's log macros write while `action` runs. */
template<typename Action>
std::string captured(Action action)
{
    std::ostringstream output;
    nx::kit::debug::setStream(&output);
    action();
    nx::kit::debug::setStream(nullptr);
    return output.str();
}

// No file in the directory: the defaults, and diagnostic lines stay unwritten.
void noFile()
{
    const std::string dir = preparedDir(env("NX_INI_DIR") + "/");
    check(nx::kit::IniConfig::iniFilesDir() == dir, "directory from NX_INI_DIR");
    check(ini().iniFilePath() == dir + kFileName, "file path");
    checkSwitches(false, true, true);
    bool evaluated = false;
    const std::string output = captured(
        [&evaluated]
        {
            VIGREL_DEBUG_LOG("t", (evaluated = true, std::string("diagnostic")));
        });
    check(output.empty(), "no diagnostic line, got: " + output);
    check(!evaluated, "the diagnostic message is not even built");
}

// NX_INI_DIR empty: HOME + "/.config/nx_ini/" is used.
void homeDir()
{
    check(!env("HOME").empty() && std::getenv("NX_INI_DIR") && env("NX_INI_DIR").empty(),
        "environment: HOME set, NX_INI_DIR empty");
    const std::string dir = preparedDir(env("HOME") + "/.config/nx_ini/");
    writeFile(dir + kFileName, "enableOutput=true\n");
    check(nx::kit::IniConfig::iniFilesDir() == dir, "directory from HOME");
    checkSwitches(true, true, true);
    const std::string output = captured([] { VIGREL_DEBUG_LOG("t", "diagnostic"); });
    check(output.find("] diagnostic\n") != std::string::npos, "diagnostic line written");
}

// Neither variable set to anything: the system directory.
void systemDir()
{
    check(nx::kit::IniConfig::iniFilesDir() == "/etc/nx_ini/", "directory /etc/nx_ini/");
    if (!std::filesystem::exists("/etc/nx_ini/" + kFileName))
        checkSwitches(false, true, true);
}

// A file that sets only enableOutput leaves the other two at their defaults.
void onlyEnableOutput()
{
    const std::string dir = preparedDir(env("NX_INI_DIR") + "/");
    writeFile(dir + kFileName, "enableOutput=1\n");
    checkSwitches(true, true, true);
}

// The file is read on the first call only.
void readOnce()
{
    const std::string dir = preparedDir(env("NX_INI_DIR") + "/");
    writeFile(dir + kFileName, "enableOutput=false\ndefaultShowZone=false\n");
    const auto* first = &ini();
    checkSwitches(false, true, false);
    writeFile(dir + kFileName, "enableOutput=true\ndeviceDependent=false\ndefaultShowZone=true\n");
    check(&ini() == first, "the same object");
    checkSwitches(false, true, false);
}

// The platform's file syntax: comments, blanks, unreadable values.
void syntax()
{
    struct SyntaxIni: nx::kit::IniConfig
    {
        SyntaxIni(): IniConfig("syntax-check.ini") {}
        bool a = regBoolParam(&a, false, "a", "");
        bool b = regBoolParam(&b, true, "b", "");
        bool c = regBoolParam(&c, false, "c", "");
        bool d = regBoolParam(&d, true, "d", "");
        bool e = regBoolParam(&e, false, "e", "");
    };
    const std::string dir = preparedDir(env("NX_INI_DIR") + "/");
    writeFile(dir + "syntax-check.ini",
        "# comment\n"
        "; c=true\n"
        "\n"
        "  a  =  true  \r\n"
        "b=0\n"
        "c=yes\n" //< Unreadable: stays at its default.
        "d\n"
        "e=1\n"
        "unknown=true\n");
    SyntaxIni config;
    config.reload();
    check(config.a, "a = true with blanks and CR");
    check(!config.b, "b=0");
    check(!config.c, "c=yes and the commented c=true leave the default");
    check(config.d, "a line without '=' is skipped");
    check(config.e, "e=1");
}

// Several threads making the first call at once see one fully read object.
void threads()
{
    const std::string dir = preparedDir(env("NX_INI_DIR") + "/");
    writeFile(dir + kFileName, "enableOutput=true\ndefaultShowZone=false\n");

    constexpr int kThreadCount = 8;
    std::atomic<int> ready{0};
    std::vector<const void*> objects(kThreadCount);
    std::vector<int> values(kThreadCount);
    std::vector<std::thread> workers;
    for (int i = 0; i < kThreadCount; ++i)
    {
        workers.emplace_back(
            [&, i]
            {
                ++ready;
                while (ready.load() < kThreadCount)
                    std::this_thread::yield();
                const auto& switches = ini();
                objects[i] = &switches;
                values[i] = (switches.enableOutput ? 1 : 0) + (switches.deviceDependent ? 2 : 0)
                    + (switches.defaultShowZone ? 4 : 0);
            });
    }
    for (auto& worker: workers)
        worker.join();
    for (int i = 0; i < kThreadCount; ++i)
    {
        check(objects[i] == objects[0], "one object for thread " + std::to_string(i));
        check(values[i] == 3, "file values seen by thread " + std::to_string(i));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::map<std::string, void (*)()> modes = {
        {"no-file", noFile},
        {"home-dir", homeDir},
        {"system-dir", systemDir},
        {"only-enable-output", onlyEnableOutput},
        {"read-once", readOnce},
        {"syntax", syntax},
        {"threads", threads},
    };
    const auto mode = argc == 2 ? modes.find(argv[1]) : modes.end();
    if (mode == modes.end())
    {
        std::cerr << "usage: ini_process_check MODE\n";
        return 2;
    }
    mode->second();
    if (g_failures == 0)
        std::cout << argv[1] << ": ok\n";
    return g_failures == 0 ? 0 : 1;
}
