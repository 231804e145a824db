#pragma once

// The vms-host command line: the plugin, its home folder, the run's length, the output form
// and one or more cameras.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "host_output.h"

namespace vmshost {

/** What the VMS knows of one camera and the setting values it sends the camera's agent. */
struct CameraOptions
{
    std::string id;
    std::string url;
    std::string host; //< Of the URL: the tag of the plugin's log lines for this camera.
    std::string login = "admin";
    std::string password;
    int channel = 0; //< As the VMS counts: from 0.
    std::string vendor = "Brelo";
    std::string model = "Q-Arc IPC";
    std::vector<std::pair<std::string, std::string>> settings; //< In the order given.
};

/** A camera that has given no metadata this long after its start gets a notice. */
constexpr int kDefaultSilenceNoticeSec = 10;

/** How long the stop lets threads of the plugin end before it unloads the library. */
constexpr int kDefaultPluginThreadsWaitMs = 10000;

struct Options
{
    std::string pluginPath;
    std::string homeDir; //< Empty: "plugin-home" beside the plugin.
    std::vector<CameraOptions> cameras;
    int durationSec = 0; //< 0: until SIGINT or SIGTERM.
    int silenceNoticeSec = kDefaultSilenceNoticeSec; //< 0: no notice.
    bool pretty = false;
    /** Runs with the inherited descriptor limit, not raised: for benches and tests only. */
    bool keepDescriptorLimit = false;
    /** Bytes of records held for a reader of standard output that does not keep up. */
    size_t outputHoldLimit = kDefaultOutputHoldLimit;
    /** Shorter only in tests, whose plugin keeps a thread running. */
    int pluginThreadsWaitMs = kDefaultPluginThreadsWaitMs;
    bool help = false;
};

extern const char* const kUsage;

/**
 * The host of a camera URL that the plugin can use: scheme http, a host, an optional port from
 * 1 to 65535, no login or password. False with the reason otherwise.
 */
bool cameraHost(const std::string& url, std::string* host, std::string* error);

/**
 * Reads the command line. `environmentPassword` (QARC_PASSWORD, may be null) is the password
 * of every camera that gets none on the command line. False with a message for bad options.
 */
bool parseOptions(int argc, const char* const* argv, const char* environmentPassword,
    Options* options, std::string* error);

} // namespace vmshost
