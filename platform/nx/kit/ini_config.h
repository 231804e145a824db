#pragma once

#include <string>
#include <vector>

namespace nx::kit {

/**
 * A set of named switches read from an optional file "<dir>/<fileName>".
 * The directory is fixed once per process: $NX_INI_DIR + "/" when set and not empty,
 * else $HOME + "/.config/nx_ini/" when set and not empty, else "/etc/nx_ini/".
 *
 * File syntax: one "name=value" per line; blanks around name and value are ignored;
 * lines starting with "#" or ";" are comments. Booleans read "true"/"false"/"1"/"0";
 * any other value leaves the switch at its default.
 */
class IniConfig
{
public:
    explicit IniConfig(const char* fileName);
    virtual ~IniConfig();

    IniConfig(const IniConfig&) = delete;
    IniConfig& operator=(const IniConfig&) = delete;

    /** Directory in which every IniConfig of the process looks for its file. */
    static const std::string& iniFilesDir();

    const char* iniFile() const { return m_fileName.c_str(); }
    std::string iniFilePath() const { return iniFilesDir() + m_fileName; }

    /** Reads the file again; a missing file leaves every switch at its default. */
    void reload();

protected:
    bool regBoolParam(const bool* pValue, bool defaultValue, const char* paramName,
        const char* description);

private:
    struct BoolParam
    {
        bool* value;
        bool defaultValue;
        std::string name;
        std::string description;
    };

    std::string m_fileName;
    std::vector<BoolParam> m_boolParams;
};

namespace detail {

/** The directory rule, from the values of NX_INI_DIR and HOME (each may be null). */
std::string iniFilesDirFor(const char* nxIniDir, const char* home);

/** Reads "true"/"false"/"1"/"0"; returns false when the text is none of them. */
bool parseBool(const std::string& text, bool* outValue);

} // namespace detail

} // namespace nx::kit
