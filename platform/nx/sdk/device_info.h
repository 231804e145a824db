// The camera (device) description the host gives the engine and each device agent.
#pragma once

#include <string>

#include <nx/sdk/ref_countable.h>

namespace nx::sdk {

/** Every text is valid while the object lives; a host may give null for a text it lacks. */
class IDeviceInfo: public IRefCountable
{
public:
    using BaseInterface = IRefCountable;
    static const char* interfaceId() { return "nx::sdk::IDeviceInfo"; }

    virtual const char* id() const = 0;
    virtual const char* vendor() const = 0;
    virtual const char* model() const = 0;
    virtual const char* url() const = 0;
    virtual const char* login() const = 0;
    virtual const char* password() const = 0;
    virtual int channelNumber() const = 0;
};

/** Host-side (and test) implementation with setters. */
class DeviceInfo: public RefCountable<IDeviceInfo>
{
public:
    const char* id() const override { return m_id.c_str(); }
    const char* vendor() const override { return m_vendor.c_str(); }
    const char* model() const override { return m_model.c_str(); }
    const char* url() const override { return m_url.c_str(); }
    const char* login() const override { return m_login.c_str(); }
    const char* password() const override { return m_password.c_str(); }
    int channelNumber() const override { return m_channelNumber; }

    void setId(std::string value) { m_id = std::move(value); }
    void setVendor(std::string value) { m_vendor = std::move(value); }
    void setModel(std::string value) { m_model = std::move(value); }
    void setUrl(std::string value) { m_url = std::move(value); }
    void setLogin(std::string value) { m_login = std::move(value); }
    void setPassword(std::string value) { m_password = std::move(value); }
    void setChannelNumber(int value) { m_channelNumber = value; }

private:
    std::string m_id;
    std::string m_vendor;
    std::string m_model;
    std::string m_url;
    std::string m_login;
    std::string m_password;
    int m_channelNumber = 0;
};

} // namespace nx::sdk
