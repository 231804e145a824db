#include "host_options.h"

#include <cerrno>
#include <cstdlib>
#include <set>

namespace vmshost {

namespace {

#ifdef QARC_DEFAULT_PLUGIN
constexpr const char* kDefaultPlugin = QARC_DEFAULT_PLUGIN;
#else
constexpr const char* kDefaultPlugin = "./libBrelo Q-Arc.so";
#endif

constexpr int kMaxChannel = 1024;
constexpr int kMaxDurationSec = 100 * 24 * 3600;

bool toInt(const std::string& text, int max, int* value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return false;
    char* end = nullptr;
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
    Parser(Options* options, const char* environmentPassword): m_options(*options)
    {
        if (environmentPassword)
            m_defaults.password = environmentPassword;
    }

    bool parse(int argc, const char* const* argv, std::string* error);

private:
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
    m_options.pluginPath = kDefaultPlugin;
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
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
        if (name.rfind("--", 0) != 0)
        {
            *error = "unexpected argument: " + name;
            return false;
        }
        if (i + 1 >= argc)
        {
            *error = "missing value after " + name;
            return false;
        }
        if (!apply(name, argv[++i], error))
            return false;
    }
    return finish(error);
}

bool Parser::apply(const std::string& name, const std::string& value, std::string* error)
{
    if (name == "--plugin")
    {
        m_options.pluginPath = value;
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
    if (name == "--url")
    {
        CameraOptions camera = m_defaults;
        camera.url = value;
        m_options.cameras.push_back(camera);
        return true;
    }
    return applyCameraOption(name, value, error);
}

bool Parser::applyCameraOption(const std::string& name, const std::string& value,
    std::string* error)
{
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
        if (!toInt(value, kMaxChannel, &camera.channel))
        {
            *error = "bad --channel (0 to " + std::to_string(kMaxChannel) + "): " + value;
            return false;
        }
    }
    else if (name == "--setting")
    {
        const size_t equals = value.find('=');
        if (equals == std::string::npos || equals == 0)
        {
            *error = "bad --setting (NAME=VALUE): " + value;
            return false;
        }
        camera.settings.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    }
    else
    {
        *error = "unknown option: " + name;
        return false;
    }
    return true;
}

bool Parser::finish(std::string* error)
{
    if (m_options.cameras.empty())
        m_options.cameras.push_back(m_defaults);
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
        const size_t slash = m_options.pluginPath.rfind('/');
        const std::string dir =
            slash == std::string::npos ? "." : m_options.pluginPath.substr(0, slash);
        m_options.homeDir = (dir.empty() ? "/" : dir + "/") + "plugin-home";
    }
    return true;
}

} // namespace

const char* const kUsage =
    "usage: vms-host [--plugin PATH] [--home DIR] [--duration SECONDS] [--pretty]\n"
    "                [CAMERA OPTIONS] [--url URL [CAMERA OPTIONS]]...\n"
    "Loads the plugin as a VMS server does and prints what it hands over, one JSON object\n"
    "per line on standard output (--pretty: a readable summary); the plugin's log lines go\n"
    "to standard error. Runs until SIGINT, SIGTERM or the end of --duration (0: no end).\n"
    "\n"
    "  --plugin PATH         the plugin library (default: the one of this build tree)\n"
    "  --home DIR            its home folder with the compatibility manifests\n"
    "                        (default: plugin-home beside the library)\n"
    "  --duration SECONDS    run this long, then stop cleanly (default 0: until a signal)\n"
    "  --pretty              a readable summary instead of JSON lines\n"
    "Camera options; before the first --url they are defaults of every camera, after a\n"
    "--url they apply to that camera only:\n"
    "  --url URL             starts a camera (default http://127.0.0.1:8080)\n"
    "  --login LOGIN         (default admin)\n"
    "  --password PASSWORD   (default: the environment variable QARC_PASSWORD, else empty)\n"
    "  --channel N           VMS channel number, from 0 (default 0)\n"
    "  --vendor V, --model M (default Brelo, Q-Arc IPC)\n"
    "  --id ID               (default camera-1, camera-2, ... in the order given)\n"
    "  --setting NAME=VALUE  a setting value sent to the camera's agent, e.g. ShowZone=Hide\n"
    "                        (repeatable; the settings model's defaults are sent too)\n"
    "Exit code: 0 after a clean stop, 1 when the plugin or a camera fails, 2 for bad options.\n";

bool parseOptions(int argc, const char* const* argv, const char* environmentPassword,
    Options* options, std::string* error)
{
    *options = Options();
    Parser parser(options, environmentPassword);
    return parser.parse(argc, argv, error);
}

} // namespace vmshost
