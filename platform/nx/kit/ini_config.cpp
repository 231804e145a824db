/*
 * Reads named boolean switches from an optional file. A derived class registers each switch
 * through regBoolParam, which stores a pointer to it with its default; reload() then resets all
 * registered switches to their defaults and applies each "name=value" line whose value parses as a
 * boolean. The file's directory is taken from the environment, read once per process.
 */
#include "ini_config.h"

#include <cstdlib>
#include <fstream>

namespace nx::kit {

namespace {

std::string trimmed(const std::string& text)
{
    const char* const kBlanks = " \t\r\n\v\f";
    const auto begin = text.find_first_not_of(kBlanks);
    if (begin == std::string::npos)
        return "";
    const auto end = text.find_last_not_of(kBlanks);
    // end cannot be npos here because begin found a non-blank; e.g. "  a=1 " gives begin 2 and end
    // 4, so the result is "a=1".
    return text.substr(begin, end - begin + 1);
}

} // namespace

namespace detail {

std::string iniFilesDirFor(const char* nxIniDir, const char* home)
{
    if (nxIniDir && *nxIniDir)
        return std::string(nxIniDir) + "/";
    if (home && *home)
        return std::string(home) + "/.config/nx_ini/";
    return "/etc/nx_ini/";
}

bool parseBool(const std::string& text, bool* outValue)
{
    if (text == "true" || text == "1")
        *outValue = true;
    else if (text == "false" || text == "0")
        *outValue = false;
    else
        return false;
    return true;
}

} // namespace detail

IniConfig::IniConfig(const char* fileName): m_fileName(fileName ? fileName : "")
{
}

IniConfig::~IniConfig() = default;

const std::string& IniConfig::iniFilesDir()
{
    // The environment is read only on the first call; changing NX_INI_DIR or HOME afterwards has
    // no effect.
    static const std::string dir =
        detail::iniFilesDirFor(std::getenv("NX_INI_DIR"), std::getenv("HOME"));
    return dir;
}

bool IniConfig::regBoolParam(
    const bool* pValue, bool defaultValue, const char* paramName, const char* description)
{
    // The switches are members of the derived class; only reload() writes them.
    m_boolParams.push_back(
        {const_cast<bool*>(pValue), defaultValue, paramName, description ? description : ""});
    return defaultValue;
}

void IniConfig::reload()
{
    // Resetting before reading means a line removed from the file since the last reload takes
    // effect.
    for (auto& param: m_boolParams)
        *param.value = param.defaultValue;

    std::ifstream file(iniFilePath());
    if (!file)
        return;

    std::string line;
    while (std::getline(file, line))
    {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#' || text[0] == ';')
            continue;
        const auto equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = trimmed(text.substr(0, equals));
        const std::string value = trimmed(text.substr(equals + 1));
        for (auto& param: m_boolParams)
        {
            bool parsed = false;
            // Each matching line overwrites the switch, so the last valid line for a name wins; an
            // unreadable value keeps what an earlier line or the default set.
            if (param.name == name && detail::parseBool(value, &parsed))
                *param.value = parsed;
        }
    }
}

} // namespace nx::kit
