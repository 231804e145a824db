/*
 * Turns the vms-host command line into an Options value: plugin path, home folder, run limits,
 * output form and one CameraOptions per --url. parseOptions resets the options and runs a Parser,
 * which walks argv once. It sets value-less flags directly and hands every value option to
 * apply(); camera options go to whichever camera is current. finish() then checks the cameras,
 * fills in missing ids and derives the home folder. cameraHost, used for each --url, checks a
 * camera URL's scheme, host and port.
 */
#include "host_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <set>

namespace vmshost {

namespace {

#ifdef QARC_DEFAULT_PLUGIN
constexpr const char* kDefaultPlugin = QARC_DEFAULT_PLUGIN;
#else
constexpr const char* kDefaultPlugin = "./libBrelo Q-Arc.so";
#endif

constexpr int kMaxChannel = 1024; //< kUsage states it.
constexpr int kMaxPort = 65535;
constexpr const char* kSchemeSeparator = "://";

/** The options that take a value; any other name is unknown. */
const std::set<std::string> kValueOptions = {"--plugin", "--home", "--duration",
    "--silence-notice", "--output-hold-limit", "--plugin-threads-wait", "--url", "--login",
    "--password", "--vendor", "--model", "--id", "--channel", "--setting"};
// 100 days in seconds (8,640,000), well within int.
constexpr int kMaxDurationSec = 100 * 24 * 3600;
// toInt caps the limit at INT_MAX, and the result is then widened to size_t.
constexpr int kMaxOutputHoldLimit = std::numeric_limits<int>::max();
constexpr int kMaxPluginThreadsWaitMs = 3600 * 1000;

/** The plugin takes the credentials from the device's login and password, never from its URL. */
constexpr const char* kNoCredentialsInUrl = "it holds a login or password, which the plugin does "
    "not take from it: give them with --login and QARC_PASSWORD (or --password)";

/**
 * Any "@" is taken for the end of user information, also where a password that holds "/", "?"
 * or "#" has made the rest look like a path.
 */
bool hasUserInformation(const std::string& url)
{
    return url.find('@') != std::string::npos;
}

// Accepts only plain decimal digits from 0 to max, with nothing after them. On any failure *value
// is left as it was, so the option keeps its default. For example, "8080" with max 65535 gives
// 8080, while "80x" fails because end stops at 'x'.
bool toInt(const std::string& text, int max, int* value)
{
    // strtol would accept a sign, so a sign is rejected here.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char* end = nullptr;
    // strtol sets errno only on overflow, so a stale value must be cleared first.
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || number > max)
        return false;
    *value = static_cast<int>(number);
    return true;
}

/** Camera options before the first --url are defaults of every camera. */
class Parser
{
public:
    // The environment password becomes the default password, so each camera copied from m_defaults
    // inherits it unless --password is given.
    Parser(Options* options, const char* environmentPassword): m_options(*options)
    {
        if (environmentPassword)
            m_defaults.password = environmentPassword;
    }

    bool parse(int argc, const char* const* argv, std::string* error);

private:
    // Until the first --url this is m_defaults; after that it is the last camera, and m_defaults
    // is never reached again. So in "--url A --login x --url B", camera B keeps the default login.
    CameraOptions& current()
    {
        return m_options.cameras.empty() ? m_defaults : m_options.cameras.back();
    }

    bool apply(const std::string& name, const std::string& value, std::string* error);
    bool applyCameraOption(const std::string& name, const std::string& value, std::string* error);
    bool finish(std::string* error);

    Options& m_options;
    CameraOptions m_defaults;
    std::set<std::string> m_idsGiven;
};

bool Parser::parse(int argc, const char* const* argv, std::string* error)
{
    // Set before the loop so that finish() has a path to derive the home folder from; a later
    // --plugin replaces it.
    m_options.pluginPath = kDefaultPlugin;
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        // Returns at once and skips finish(): help needs no camera, and the arguments after it are
        // not checked.
        if (name == "--help" || name == "-h")
        {
            m_options.help = true;
            return true;
        }
        if (name == "--pretty")
        {
            m_options.pretty = true;
            continue;
        }
        if (name == "--keep-descriptor-limit")
        {
            m_options.keepDescriptorLimit = true;
            continue;
        }
        // Value-less flags were matched above; any other argument must be an option name.
        if (name.empty() || name[0] != '-')
        {
            *error = "unexpected argument: " + name;
            return false;
        }
        if (kValueOptions.count(name) == 0)
        {
            *error = "unknown option " + name;
            return false;
        }
        if (i + 1 >= argc)
        {
            *error = "missing value after " + name;
            return false;
        }
        // The next argument is taken as the value whatever it looks like, so "--password -x" gives
        // the password "-x".
        if (!apply(name, argv[++i], error))
            return false;
    }
    return finish(error);
}

bool Parser::apply(const std::string& name, const std::string& value, std::string* error)
{
    if (name == "--plugin")
    {
        // A path, never a name for the library search: "libX.so" is the one in this folder.
        m_options.pluginPath = value.find('/') == std::string::npos ? "./" + value : value;
        return true;
    }
    if (name == "--home")
    {
        m_options.homeDir = value;
        return true;
    }
    if (name == "--duration")
    {
        if (toInt(value, kMaxDurationSec, &m_options.durationSec))
            return true;
        *error = "bad --duration (whole seconds, 0 = until a signal): " + value;
        return false;
    }
    if (name == "--silence-notice")
    {
        if (toInt(value, kMaxDurationSec, &m_options.silenceNoticeSec))
            return true;
        *error = "bad --silence-notice (whole seconds, 0 = none): " + value;
        return false;
    }
    if (name == "--output-hold-limit")
    {
        int limit = 0;
        if (toInt(value, kMaxOutputHoldLimit, &limit))
        {
            // limit is from 0 to INT_MAX here, so the cast cannot wrap.
            m_options.outputHoldLimit = static_cast<size_t>(limit);
            return true;
        }
        *error = "bad --output-hold-limit (bytes): " + value;
        return false;
    }
    if (name == "--plugin-threads-wait")
    {
        if (toInt(value, kMaxPluginThreadsWaitMs, &m_options.pluginThreadsWaitMs))
            return true;
        *error = "bad --plugin-threads-wait (milliseconds): " + value;
        return false;
    }
    if (name == "--url")
    {
        // The camera starts as a copy of the defaults as they stand at this --url. The defaults
        // cannot change afterwards, because current() no longer returns them.
        CameraOptions camera = m_defaults;
        camera.url = value;
        std::string reason;
        if (!cameraHost(value, &camera.host, &reason))
        {
            // Not echoed when it may hold a password.
            *error = hasUserInformation(value) ? "bad --url: " + reason
                                               : "bad --url \"" + value + "\": " + reason;
            return false;
        }
        // Added only once its URL is valid, so every camera in the list has a host.
        m_options.cameras.push_back(camera);
        return true;
    }
    return applyCameraOption(name, value, error);
}

bool Parser::applyCameraOption(const std::string& name, const std::string& value,
    std::string* error)
{
    // Reference into the cameras vector; no push_back happens while it is in use, so it stays
    // valid.
    CameraOptions& camera = current();
    if (name == "--login")
        camera.login = value;
    else if (name == "--password")
        camera.password = value;
    else if (name == "--vendor")
        camera.vendor = value;
    else if (name == "--model")
        camera.model = value;
    else if (name == "--id")
        camera.id = value;
    else if (name == "--channel")
    {
        // Accepts 0 to kMaxChannel inclusive.
        if (!toInt(value, kMaxChannel, &camera.channel))
        {
            *error = "bad --channel (0 to " + std::to_string(kMaxChannel) + "): " + value;
            return false;
        }
    }
    else if (name == "--setting")
    {
        // Splits at the first "=": "A=b=c" gives name "A" and value "b=c". "A=" gives an empty
        // value and is accepted, while "=b" has an empty name and is rejected. Repeated names are
        // all kept, in order.
        const size_t equals = value.find('=');
        if (equals == std::string::npos || equals == 0)
        {
            *error = "bad --setting (NAME=VALUE): " + value;
            return false;
        }
        camera.settings.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    }
    return true;
}

bool Parser::finish(std::string* error)
{
    if (m_options.cameras.empty())
    {
        *error = "no camera: give its address with --url http://HOST[:PORT]";
        return false;
    }
    // An id generated from the position can clash with a given one. If the first camera has --id
    // camera-2 and the second has none, the second becomes camera-2 and parsing fails.
    for (size_t i = 0; i < m_options.cameras.size(); ++i)
    {
        CameraOptions& camera = m_options.cameras[i];
        if (camera.id.empty())
            camera.id = "camera-" + std::to_string(i + 1);
        if (!m_idsGiven.insert(camera.id).second)
        {
            *error = "two cameras with the id " + camera.id;
            return false;
        }
    }
    if (m_options.homeDir.empty())
    {
        // "/opt/p/lib.so" gives "/opt/p/plugin-home", and "/lib.so" leaves dir empty, which gives
        // "/plugin-home". A path without a slash gives "./plugin-home".
        const size_t slash = m_options.pluginPath.rfind('/');
        const std::string dir =
            slash == std::string::npos ? "." : m_options.pluginPath.substr(0, slash);
        m_options.homeDir = (dir.empty() ? "/" : dir + "/") + "plugin-home";
    }
    return true;
}

} // namespace

bool cameraHost(const std::string& url, std::string* host, std::string* error)
{
    // Checked before the scheme, so an "@" anywhere, even after the host, fails with the
    // credentials message.
    if (hasUserInformation(url))
    {
        *error = kNoCredentialsInUrl;
        return false;
    }
    const size_t separator = url.find(kSchemeSeparator);
    if (separator == std::string::npos)
    {
        *error = "give it as http://HOST[:PORT]";
        return false;
    }
    std::string scheme = url.substr(0, separator);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http")
    {
        *error = "the scheme must be http (the plugin speaks plain HTTP to the camera)";
        return false;
    }
    const size_t begin = separator + std::string(kSchemeSeparator).size();
    const std::string authority = url.substr(begin, url.find_first_of("/?#", begin) - begin);
    const bool bracketed = !authority.empty() && authority[0] == '[';
    // A bracketed host ends at "]" and keeps the brackets: "[fe80::1]:80" gives "[fe80::1]".
    // Otherwise the host ends at the first ":", or runs to the end when there is none.
    const size_t hostEnd = bracketed ? authority.find(']') : authority.find(':');
    if (bracketed && hostEnd == std::string::npos)
    {
        *error = "no closing ] after the host";
        return false;
    }
    *host = authority.substr(0, bracketed ? hostEnd + 1 : hostEnd);
    if (host->empty() || *host == "[]")
    {
        *error = "no host";
        return false;
    }
    // The index just past the host. When it equals the authority's size, there is no port. When it
    // does not, the next character must be ":" followed by 1 to 65535. So "cam:" fails on the
    // empty number, "cam:0" fails as 0, and "[::1]x" fails on the "x".
    const size_t colon = bracketed ? hostEnd + 1 : hostEnd;
    int port = 0;
    if (colon < authority.size()
        && (authority[colon] != ':' || !toInt(authority.substr(colon + 1), kMaxPort, &port)
            || port == 0))
    {
        *error = "the port must be a number from 1 to " + std::to_string(kMaxPort);
        return false;
    }
    return true;
}

const char* const kUsage =
    "usage: vms-host [--plugin PATH] [--home DIR] [--duration SECONDS] [--pretty]\n"
    "                [CAMERA OPTIONS] --url URL [CAMERA OPTIONS] [--url URL [CAMERA OPTIONS]]...\n"
    "Loads the plugin as a VMS server does and prints what it hands over, one JSON object\n"
    "per line on standard output (--pretty: a readable summary); the plugin's log lines go\n"
    "to standard error. Runs until SIGINT, SIGTERM or the end of --duration (0: no end).\n"
    "\n"
    "  --plugin PATH         the plugin library (default: the one of this build tree); a\n"
    "                        name without a / is a file in the current folder\n"
    "  --home DIR            its home folder with the compatibility manifests\n"
    "                        (default: plugin-home beside the library)\n"
    "  --duration SECONDS    run this long, then stop cleanly (default 0: until a signal)\n"
    "  --pretty              a readable summary instead of JSON lines (key below)\n"
    "  --silence-notice S    one line for a camera that has given no metadata S seconds\n"
    "                        after its start (default 10; 0: none)\n"
    "  --keep-descriptor-limit  run with the inherited soft descriptor limit instead of\n"
    "                        raising it to the hard one (for benches and tests)\n"
    "  --output-hold-limit BYTES  the most bytes of records held for a reader of standard\n"
    "                        output that does not keep up (default 67108864: 64 MiB); what\n"
    "                        comes while that much is held is not written (for tests)\n"
    "  --plugin-threads-wait MS  how long the stop waits for threads of the plugin to end\n"
    "                        before it leaves the library loaded (default 10000; for tests)\n"
    "Camera options; before the first --url they are defaults of every camera, after a\n"
    "--url they apply to that camera only:\n"
    "  --url URL             starts a camera: its HTTP address, http://HOST[:PORT] (required;\n"
    "                        the login and password go in the options below, not in the URL)\n"
    "  --login LOGIN         (default admin)\n"
    "  --password PASSWORD   (default: the environment variable QARC_PASSWORD, else empty)\n"
    "  --channel N           VMS channel number, 0 to 1024 (default 0; the camera sees N + 1)\n"
    "  --vendor V, --model M (default Brelo, Q-Arc IPC)\n"
    "  --id ID               (default camera-1, camera-2, ... in the order given)\n"
    "  --setting NAME=VALUE  a setting value sent to the camera's agent, e.g. ShowZone=Hide;\n"
    "                        NAME must be in the plugin's settings model, and a choice takes\n"
    "                        only the values it lists (repeatable; the model's defaults are\n"
    "                        sent too)\n"
    "Exit status: 0 after a clean stop; 1 when the plugin or a camera fails; 2 for bad\n"
    "options or settings; 3 when threads of the plugin were still running after the stop (the\n"
    "library stays loaded); 4 when records were not written to standard output because its\n"
    "reader did not take them: those past --output-hold-limit and those still held 5 s after\n"
    "the stop, which a line on standard error counts (what a reader that went away, as\n"
    "| head does, left is not counted). When several apply, the lowest but 0 wins.\n";

// Reset first so nothing from an earlier call survives. On failure the options may be partly
// filled, and only error is meaningful.
bool parseOptions(int argc, const char* const* argv, const char* environmentPassword,
    Options* options, std::string* error)
{
    *options = Options();
    Parser parser(options, environmentPassword);
    return parser.parse(argc, argv, error);
}

} // namespace vmshost
