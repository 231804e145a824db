// Settings response: the setting values (and per-setting errors) a plugin hands to the host.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nx/sdk/helpers.h>

namespace nx::sdk {

class ISettingsResponse: public IRefCountable
{
public:
    using BaseInterface = IRefCountable;
    static const char* interfaceId() { return "nx::sdk::ISettingsResponse"; }

    /** Setting name to value text; a new reference that the caller releases; never null. */
    virtual const IStringMap* values() const = 0;
    /** Setting name to error message; a new reference that the caller releases; never null. */
    virtual const IStringMap* errors() const = 0;
};

class SettingsResponse: public RefCountable<ISettingsResponse>
{
public:
    const IStringMap* values() const override { return newReference(m_values); }
    const IStringMap* errors() const override { return newReference(m_errors); }

    void setValue(const std::string& name, std::string value)
    {
        m_values->setItem(name, std::move(value));
    }

    void setError(const std::string& name, std::string message)
    {
        m_errors->setItem(name, std::move(message));
    }

private:
    Ptr<StringMap> m_values = makePtr<StringMap>();
    Ptr<StringMap> m_errors = makePtr<StringMap>();
};

namespace detail {

/** The last settings a host sent, kept as a copy and readable from any thread. */
class SettingsStore
{
public:
    void assign(const IStringMap* settings)
    {
        auto copy = toStdMap(settings);
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_settings.swap(copy);
    }

    std::map<std::string, std::string> copy() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_settings;
    }

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_settings;
};

} // namespace detail

} // namespace nx::sdk
