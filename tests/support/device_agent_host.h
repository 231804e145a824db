#pragma once

// The VMS side of a device agent for tests: a handler that copies every packet and diagnostic
// event it receives into plain values, and helpers that create, set up and release an agent
// the way the server does.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <nx/sdk/analytics/i_device_agent.h>
#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/analytics/metadata_types.h>
#include <nx/sdk/device_info.h>
#include <nx/sdk/helpers.h>
#include <nx/sdk/uuid.h>

#include "Integration/device_agent.h"

namespace test {

struct HostObject
{
    std::string typeId;
    std::string trackId; //< As UuidHelper::toStdString writes it.
    nx::sdk::analytics::Rect box;
    float confidence = 0;
    std::vector<std::pair<std::string, std::string>> attributes; //< Name, value.
};

struct HostEvent
{
    std::string typeId;
    std::string caption;
    std::string description;
    bool active = false;
    float confidence = 0;
    std::string key;
};

struct HostPacket
{
    bool isObjectPacket = false;
    int64_t timestampUs = 0;
    std::vector<HostObject> objects;
    std::vector<HostEvent> events;
};

struct HostDiagnostic
{
    nx::sdk::IIntegrationDiagnosticEvent::Level level{};
    std::string caption;
    std::string description;
};

/** Records what a device agent hands to the VMS; may be read while the agent pushes. */
class RecordingHandler: public nx::sdk::RefCountable<nx::sdk::analytics::IDeviceAgent::IHandler>
{
public:
    void handleMetadata(nx::sdk::analytics::IMetadataPacket* packet) override
    {
        HostPacket copy = copyPacket(packet);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_packets.push_back(std::move(copy));
        m_changed.notify_all();
        if (m_holding)
        {
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this]() { return !m_holding; });
        }
        if (!m_throwText.empty())
            throw std::runtime_error(m_throwText);
    }

    void handleIntegrationDiagnosticEvent(nx::sdk::IIntegrationDiagnosticEvent* event) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_diagnostics.push_back({event->level(), event->caption(), event->description()});
        m_changed.notify_all();
    }

    /** From now on every handleMetadata throws this text after recording the packet. */
    void throwOnMetadata(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_throwText = text;
    }

    /** From now on handleMetadata waits inside the call until release(). */
    void holdMetadata()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = true;
    }

    /** Waits until a handleMetadata call is held. */
    bool waitUntilHeld(int timeoutMs = 10000) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(
            lock, std::chrono::milliseconds(timeoutMs), [this]() { return m_held; });
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }

    std::vector<HostPacket> packets() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets;
    }

    std::vector<HostDiagnostic> diagnostics() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_diagnostics;
    }

    /** Waits until some packet satisfies `matches`, and copies it into `found` when given. */
    template<typename Predicate>
    bool waitForPacket(Predicate matches, HostPacket* found = nullptr,
        int timeoutMs = 10000) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
            [&]()
            {
                for (const auto& packet: m_packets)
                {
                    if (matches(packet))
                    {
                        if (found)
                            *found = packet;
                        return true;
                    }
                }
                return false;
            });
    }

    bool waitForDiagnostics(size_t count, int timeoutMs = 10000) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
            [&]() { return m_diagnostics.size() >= count; });
    }

private:
    static HostPacket copyPacket(nx::sdk::analytics::IMetadataPacket* packet)
    {
        using namespace nx::sdk;
        using namespace nx::sdk::analytics;
        HostPacket copy;
        copy.timestampUs = packet->timestampUs();
        if (const auto objects = queryInterfacePtr<const IObjectMetadataPacket>(packet))
        {
            copy.isObjectPacket = true;
            for (int i = 0; i < objects->count(); ++i)
                copy.objects.push_back(copyObject(*toPtr(objects->at(i))));
        }
        else if (const auto events = queryInterfacePtr<const IEventMetadataPacket>(packet))
        {
            for (int i = 0; i < events->count(); ++i)
            {
                const auto event = toPtr(events->at(i));
                copy.events.push_back({event->typeId(), event->caption(), event->description(),
                    event->isActive(), event->confidence(), event->key()});
            }
        }
        return copy;
    }

    static HostObject copyObject(const nx::sdk::analytics::IObjectMetadata& object)
    {
        HostObject copy{object.typeId(), nx::sdk::UuidHelper::toStdString(object.trackId()),
            object.boundingBox(), object.confidence(), {}};
        for (int i = 0; i < object.attributeCount(); ++i)
        {
            const auto attribute = nx::sdk::toPtr(object.attribute(i));
            copy.attributes.emplace_back(attribute->name(), attribute->value());
        }
        return copy;
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<HostPacket> m_packets;
    std::vector<HostDiagnostic> m_diagnostics;
    std::string m_throwText;
    bool m_holding = false;
    bool m_held = false;
};

/** Compares a box with its expected left, top, width and height. */
inline void expectBox(const nx::sdk::analytics::Rect& expected,
    const nx::sdk::analytics::Rect& actual, const std::string& context = "")
{
    EXPECT_FLOAT_EQ(expected.x, actual.x) << context;
    EXPECT_FLOAT_EQ(expected.y, actual.y) << context;
    EXPECT_FLOAT_EQ(expected.width, actual.width) << context;
    EXPECT_FLOAT_EQ(expected.height, actual.height) << context;
}

inline nx::sdk::Ptr<nx::sdk::DeviceInfo> deviceInfo(const std::string& url,
    int channel = 0, const std::string& login = "admin", const std::string& password = "secret")
{
    auto info = nx::sdk::makePtr<nx::sdk::DeviceInfo>();
    info->setId("device-1");
    info->setVendor("Brelo");
    info->setModel("Q-Arc 4");
    info->setUrl(url);
    info->setLogin(login);
    info->setPassword(password);
    info->setChannelNumber(channel);
    return info;
}

/** The texts of a device info. */
enum class DeviceText { id, vendor, model, url, login, password };

/** A device info as a host may give it: one text a null pointer, the others those of `texts`. */
class DeviceInfoWithNullText: public nx::sdk::RefCountable<nx::sdk::IDeviceInfo>
{
public:
    DeviceInfoWithNullText(nx::sdk::Ptr<const nx::sdk::IDeviceInfo> texts, DeviceText nullText):
        m_texts(std::move(texts)), m_nullText(nullText)
    {
    }

    const char* id() const override { return text(DeviceText::id, m_texts->id()); }
    const char* vendor() const override { return text(DeviceText::vendor, m_texts->vendor()); }
    const char* model() const override { return text(DeviceText::model, m_texts->model()); }
    const char* url() const override { return text(DeviceText::url, m_texts->url()); }
    const char* login() const override { return text(DeviceText::login, m_texts->login()); }
    const char* password() const override
    {
        return text(DeviceText::password, m_texts->password());
    }
    int channelNumber() const override { return m_texts->channelNumber(); }

private:
    const char* text(DeviceText which, const char* value) const
    {
        return which == m_nullText ? nullptr : value;
    }

    const nx::sdk::Ptr<const nx::sdk::IDeviceInfo> m_texts;
    const DeviceText m_nullText;
};

/** An agent created as the engine creates it (with new), with a recording handler set. */
inline nx::sdk::Ptr<nx::vms_server_plugins::analytics::Vigrel::DeviceAgent> makeAgent(
    const nx::sdk::IDeviceInfo* info, RecordingHandler* handler)
{
    auto agent = nx::sdk::toPtr(new nx::vms_server_plugins::analytics::Vigrel::DeviceAgent(info));
    agent->setHandler(handler);
    return agent;
}

/** The needed metadata types as the VMS sends them. */
inline nx::sdk::Ptr<nx::sdk::analytics::MetadataTypes> metadataTypes(
    const std::vector<std::string>& objectTypeIds, const std::vector<std::string>& eventTypeIds)
{
    auto types = nx::sdk::makePtr<nx::sdk::analytics::MetadataTypes>();
    for (const auto& id: objectTypeIds)
        types->addObjectTypeId(id);
    for (const auto& id: eventTypeIds)
        types->addEventTypeId(id);
    return types;
}

inline nx::sdk::Ptr<nx::sdk::StringMap> settingsMap(
    const std::map<std::string, std::string>& values)
{
    auto map = nx::sdk::makePtr<nx::sdk::StringMap>();
    for (const auto& [name, value]: values)
        map->setItem(name, value);
    return map;
}

/** Sends settings as the VMS does; returns the agent's answer's error state. */
inline bool applySettings(nx::sdk::analytics::IDeviceAgent& agent,
    const std::map<std::string, std::string>& values)
{
    const auto result = agent.setSettings(settingsMap(values).get());
    nx::sdk::toPtr(result.value()); //< Releases a response, if any.
    return result.isOk();
}

/** The plugin-side setting values as the VMS reads them; empty when the agent gives none. */
inline std::map<std::string, std::string> pluginSideValues(
    const nx::sdk::analytics::IDeviceAgent& agent)
{
    const auto result = agent.pluginSideSettings();
    const auto response = nx::sdk::toPtr(result.value());
    if (!response)
        return {};
    return nx::sdk::toStdMap(nx::sdk::toPtr(response->values()).get());
}

} // namespace test
