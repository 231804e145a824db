// The platform behaviours the plugin relies on: reference counting, the helper base classes'
// manifest and settings handling, and the hand-over of pushed data to the host's handler.

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nx/sdk/analytics/consuming_device_agent.h>
#include <nx/sdk/analytics/engine.h>
#include <nx/sdk/analytics/integration.h>
#include <nx/sdk/analytics/metadata.h>
#include <nx/sdk/entry_points.h>

namespace {

using namespace nx::sdk;
using namespace nx::sdk::analytics;

/** An object packet that reports its destruction. */
class TrackedPacket: public ObjectMetadataPacket
{
public:
    explicit TrackedPacket(bool* destroyed): m_destroyed(destroyed) {}
    ~TrackedPacket() override { *m_destroyed = true; }

private:
    bool* const m_destroyed;
};

/** The host's handler: records what it received while the call lasted. */
class RecordingHandler: public RefCountable<IDeviceAgent::IHandler>
{
public:
    void handleMetadata(IMetadataPacket* packet) override
    {
        timestamps.push_back(packet->timestampUs());
        destroyedDuringCall = destroyedDuringCall || (destroyedFlag && *destroyedFlag);
        if (keepPackets)
            keptPackets.push_back(shareToPtr(packet));
    }

    void handleIntegrationDiagnosticEvent(IIntegrationDiagnosticEvent* event) override
    {
        events.push_back({event->level(), event->caption(), event->description()});
    }

    struct Event
    {
        IIntegrationDiagnosticEvent::Level level;
        std::string caption;
        std::string description;
    };

    std::vector<int64_t> timestamps;
    std::vector<Event> events;
    const bool* destroyedFlag = nullptr;
    bool destroyedDuringCall = false;
    bool keepPackets = false;
    std::vector<Ptr<IMetadataPacket>> keptPackets;
};

class TestDeviceAgent: public ConsumingDeviceAgent
{
public:
    explicit TestDeviceAgent(const IDeviceInfo* deviceInfo):
        ConsumingDeviceAgent(deviceInfo, /*enableOutput*/ false)
    {
    }

    using ConsumingDeviceAgent::currentSettings;
    using ConsumingDeviceAgent::deviceInfo;
    using ConsumingDeviceAgent::pushIntegrationDiagnosticEvent;
    using ConsumingDeviceAgent::pushMetadataPacket;

    std::string manifestText = "{\"capabilities\": \"\"}";
    mutable int manifestRequests = 0;
    std::vector<std::map<std::string, std::string>> settingsSeenByReceived;
    std::vector<int> neededObjectTypeCounts;
    bool failNeededMetadataTypes = false;
    std::vector<int64_t> videoFrames;
    bool acceptVideoFrames = true;

protected:
    std::string manifestString() const override
    {
        ++manifestRequests;
        return manifestText;
    }

    Result<const ISettingsResponse*> settingsReceived() override
    {
        settingsSeenByReceived.push_back(currentSettings());
        auto response = makePtr<SettingsResponse>();
        response->setValue("received", "yes");
        return response.releasePtr();
    }

    void getIntegrationSideSettings(Result<const ISettingsResponse*>* outResult) const override
    {
        auto response = makePtr<SettingsResponse>();
        response->setValue("Area 1", "{\"label\": \"Area 1\"}");
        *outResult = response.releasePtr();
    }

    void doSetNeededMetadataTypes(
        Result<void>* outResult, const IMetadataTypes* neededMetadataTypes) override
    {
        const auto objectTypeIds = toPtr(neededMetadataTypes->objectTypeIds());
        neededObjectTypeCounts.push_back(objectTypeIds ? objectTypeIds->count() : 0);
        if (failNeededMetadataTypes)
            *outResult = error(ErrorCode::invalidParams, "refused");
    }

    bool pushCompressedVideoFrame(Ptr<const ICompressedVideoPacket> videoFrame) override
    {
        videoFrames.push_back(videoFrame->timestampUs());
        return acceptVideoFrames;
    }
};

class TestEngine: public Engine
{
public:
    TestEngine(): Engine(/*enableOutput*/ false) {}

    bool isCompatible(const IDeviceInfo* deviceInfo) const override
    {
        return std::strcmp(deviceInfo->vendor(), "Brelo") == 0;
    }

    using Engine::currentSettings;

    std::string manifestText = "{\"capabilities\": \"needUncompressedVideoFrames_yuv420\"}";
    bool throwOnObtain = false;
    std::vector<std::map<std::string, std::string>> settingsSeenByReceived;

protected:
    std::string manifestString() const override { return manifestText; }

    void doObtainDeviceAgent(
        Result<IDeviceAgent*>* outResult, const IDeviceInfo* deviceInfo) override
    {
        if (throwOnObtain)
            throw std::runtime_error("agent construction failed");
        if (isCompatible(deviceInfo))
            *outResult = new TestDeviceAgent(deviceInfo);
    }

    Result<const ISettingsResponse*> settingsReceived() override
    {
        settingsSeenByReceived.push_back(currentSettings());
        return {};
    }
};

std::string textOf(const Result<const IString*>& result)
{
    const auto text = toPtr(result.value());
    return text ? text->str() : "<null>";
}

std::string messageOf(const Error& error)
{
    return error.errorMessage() ? error.errorMessage()->str() : "";
}

Ptr<StringMap> makeSettings(std::map<std::string, std::string> items)
{
    auto settings = makePtr<StringMap>();
    for (auto& [key, value]: items)
        settings->setItem(key, value);
    return settings;
}

Ptr<DeviceInfo> makeDeviceInfo(const std::string& vendor)
{
    auto deviceInfo = makePtr<DeviceInfo>();
    deviceInfo->setId("camera-1");
    deviceInfo->setVendor(vendor);
    deviceInfo->setModel("Q-Arc 5");
    return deviceInfo;
}

class DeviceAgentBase: public ::testing::Test
{
protected:
    Ptr<DeviceInfo> m_deviceInfo = makeDeviceInfo("Brelo");
    Ptr<TestDeviceAgent> m_agent = makePtr<TestDeviceAgent>(m_deviceInfo.get());
    Ptr<RecordingHandler> m_handler = makePtr<RecordingHandler>();
};

} // namespace

TEST(SdkRefCounting, PtrHoldsExactlyOneReferencePerOwner)
{
    bool destroyed = false;
    auto packet = makePtr<TrackedPacket>(&destroyed);
    EXPECT_EQ(packet->refCount(), 1);
    {
        Ptr<TrackedPacket> copy = packet;
        Ptr<IMetadataPacket> asInterface = copy;
        EXPECT_EQ(packet->refCount(), 3);
        Ptr<IMetadataPacket> moved = std::move(asInterface);
        EXPECT_EQ(asInterface, nullptr);
        EXPECT_EQ(packet->refCount(), 3);
    }
    EXPECT_EQ(packet->refCount(), 1);

    TrackedPacket* raw = packet.releasePtr();
    EXPECT_EQ(packet, nullptr);
    EXPECT_FALSE(destroyed);
    auto shared = shareToPtr(raw);
    EXPECT_EQ(raw->refCount(), 2);
    auto adopted = toPtr(raw);
    EXPECT_EQ(raw->refCount(), 2);

    shared.reset();
    EXPECT_FALSE(destroyed);
    adopted.reset();
    EXPECT_TRUE(destroyed);
}

TEST(SdkRefCounting, QueryInterfaceTellsPacketKindsApart)
{
    const Ptr<IDataPacket> objectPacket = makePtr<ObjectMetadataPacket>();
    const Ptr<IDataPacket> eventPacket = makePtr<EventMetadataPacket>();
    const Ptr<IDataPacket> videoPacket = makePtr<CompressedVideoPacket>(1, "h264", "data");
    struct
    {
        const char* name;
        IDataPacket* packet;
        bool isMetadata;
        bool isObject;
        bool isEvent;
        bool isVideo;
    } cases[] = {
        {"object packet", objectPacket.get(), true, true, false, false},
        {"event packet", eventPacket.get(), true, false, true, false},
        {"video packet", videoPacket.get(), false, false, false, true},
    };
    for (const auto& c: cases)
    {
        EXPECT_EQ(bool(queryInterfacePtr<IMetadataPacket>(c.packet)), c.isMetadata)
            << "case: " << c.name;
        EXPECT_EQ(bool(queryInterfacePtr<const IObjectMetadataPacket>(c.packet)), c.isObject)
            << "case: " << c.name;
        EXPECT_EQ(bool(queryInterfacePtr<IEventMetadataPacket>(c.packet)), c.isEvent)
            << "case: " << c.name;
        EXPECT_EQ(bool(queryInterfacePtr<ICompressedVideoPacket>(c.packet)), c.isVideo)
            << "case: " << c.name;
        EXPECT_TRUE(queryInterfacePtr<IRefCountable>(c.packet)) << "case: " << c.name;
        EXPECT_FALSE(queryInterfacePtr<IString>(c.packet)) << "case: " << c.name;
    }
    // Every successful query above was released by its Ptr.
    EXPECT_EQ(static_cast<ObjectMetadataPacket*>(objectPacket.get())->refCount(), 1);
}

TEST(SdkMetadata, PacketKeepsItemsAndHandsOutNewReferences)
{
    auto packet = makePtr<ObjectMetadataPacket>();
    packet->setTimestampUs(1234);
    auto face = makePtr<ObjectMetadata>();
    face->setTypeId("zok.base.Face");
    face->setBoundingBox(Rect(0, 0, 1, 1));
    face->addAttribute(makePtr<Attribute>("name", "Ann", 1.0f));
    EXPECT_FLOAT_EQ(face->confidence(), 1.0f);
    packet->addItem(face);
    packet->addItem(face.get());
    face.reset(); // The packet's own references keep the item.

    ASSERT_EQ(packet->count(), 2);
    EXPECT_EQ(packet->at(2), nullptr);
    const auto item = toPtr(packet->at(0));
    EXPECT_STREQ(item->typeId(), "zok.base.Face");
    EXPECT_EQ(item->boundingBox(), Rect(0, 0, 1, 1));
    ASSERT_EQ(item->attributeCount(), 1);
    const auto attribute = toPtr(item->attribute(0));
    EXPECT_STREQ(attribute->name(), "name");
    EXPECT_STREQ(attribute->value(), "Ann");
}

TEST_F(DeviceAgentBase, ManifestIsAskedOfManifestStringAtEveryRequest)
{
    EXPECT_EQ(textOf(m_agent->manifest()), m_agent->manifestText);
    m_agent->manifestText = "{\"changed\": true}";
    EXPECT_EQ(textOf(m_agent->manifest()), "{\"changed\": true}");
    EXPECT_EQ(m_agent->manifestRequests, 2);
}

TEST_F(DeviceAgentBase, SettingsAreStoredBeforeSettingsReceivedAndReplacedWhole)
{
    EXPECT_TRUE(m_agent->currentSettings().empty());

    auto answer = m_agent->setSettings(makeSettings({{"ShowZone", "Hide"}, {"x", "1"}}).get());
    ASSERT_TRUE(answer.isOk());
    const auto response = toPtr(answer.value());
    ASSERT_TRUE(response);
    EXPECT_STREQ(toPtr(response->values())->value("received"), "yes");

    toPtr(m_agent->setSettings(makeSettings({{"ShowZone", "Show"}}).get()).value());
    const std::vector<std::map<std::string, std::string>> expected = {
        {{"ShowZone", "Hide"}, {"x", "1"}},
        {{"ShowZone", "Show"}},
    };
    EXPECT_EQ(m_agent->settingsSeenByReceived, expected);

    auto copy = m_agent->currentSettings();
    copy["ShowZone"] = "Default";
    EXPECT_EQ(m_agent->currentSettings().at("ShowZone"), "Show");
}

TEST_F(DeviceAgentBase, PluginSideSettingsComeFromGetIntegrationSideSettings)
{
    const auto answer = m_agent->pluginSideSettings();
    ASSERT_TRUE(answer.isOk());
    const auto response = toPtr(answer.value());
    ASSERT_TRUE(response);
    const auto values = toPtr(response->values());
    ASSERT_EQ(values->count(), 1);
    EXPECT_STREQ(values->key(0), "Area 1");
    EXPECT_STREQ(values->value("Area 1"), "{\"label\": \"Area 1\"}");
    EXPECT_EQ(toPtr(response->errors())->count(), 0);
}

TEST_F(DeviceAgentBase, NeededMetadataTypesGoToDoSetNeededMetadataTypes)
{
    auto types = makePtr<MetadataTypes>();
    types->addObjectTypeId("nx.base.Person");
    types->addObjectTypeId("nx.base.Car");
    types->addEventTypeId("nx.brelo_zok.PEA.perimeterAlarm");
    EXPECT_TRUE(m_agent->setNeededMetadataTypes(types.get()).isOk());
    EXPECT_TRUE(m_agent->setNeededMetadataTypes(makePtr<MetadataTypes>().get()).isOk());

    m_agent->failNeededMetadataTypes = true;
    const auto refused = m_agent->setNeededMetadataTypes(types.get());
    EXPECT_EQ(refused.error().errorCode(), ErrorCode::invalidParams);
    EXPECT_EQ(messageOf(refused.error()), "refused");
    EXPECT_EQ(m_agent->neededObjectTypeCounts, (std::vector<int>{2, 0, 2}));
}

TEST_F(DeviceAgentBase, OnlyCompressedVideoFramesReachPushCompressedVideoFrame)
{
    auto frame = makePtr<CompressedVideoPacket>(42, "h264", "frame");
    EXPECT_TRUE(m_agent->pushDataPacket(frame.get()).isOk());
    EXPECT_TRUE(m_agent->pushDataPacket(makePtr<ObjectMetadataPacket>().get()).isOk());
    m_agent->acceptVideoFrames = false;
    EXPECT_FALSE(m_agent->pushDataPacket(frame.get()).isOk());

    EXPECT_EQ(m_agent->videoFrames, (std::vector<int64_t>{42, 42}));
    EXPECT_EQ(frame->refCount(), 1); // The host keeps its reference; the agent kept none.
}

TEST_F(DeviceAgentBase, PushedPacketIsValidDuringTheHandlerCallAndReleasedAfterwards)
{
    m_agent->setHandler(m_handler.get());
    bool destroyed = false;
    m_handler->destroyedFlag = &destroyed;
    auto packet = makePtr<TrackedPacket>(&destroyed);
    packet->setTimestampUs(7);

    m_agent->pushMetadataPacket(packet.releasePtr());

    EXPECT_EQ(m_handler->timestamps, (std::vector<int64_t>{7}));
    EXPECT_FALSE(m_handler->destroyedDuringCall);
    EXPECT_TRUE(destroyed);
}

TEST_F(DeviceAgentBase, HandlerThatKeepsAPacketKeepsItAlive)
{
    m_agent->setHandler(m_handler.get());
    m_handler->keepPackets = true;
    bool destroyed = false;
    auto packet = makePtr<TrackedPacket>(&destroyed);
    Ptr<IMetadataPacket> asInterface = packet;
    packet.reset();

    m_agent->pushMetadataPacket(std::move(asInterface)); // The Ptr form.

    EXPECT_FALSE(destroyed);
    m_handler->keptPackets.clear();
    EXPECT_TRUE(destroyed);
}

TEST_F(DeviceAgentBase, PushesWithoutHandlerOrAfterFinalizeAreReleasedUndelivered)
{
    bool destroyedBeforeHandler = false;
    m_agent->pushMetadataPacket(makePtr<TrackedPacket>(&destroyedBeforeHandler).releasePtr());
    EXPECT_TRUE(destroyedBeforeHandler);

    m_agent->setHandler(m_handler.get());
    m_agent->finalize();
    bool destroyedAfterFinalize = false;
    m_agent->pushMetadataPacket(makePtr<TrackedPacket>(&destroyedAfterFinalize).releasePtr());
    m_agent->pushIntegrationDiagnosticEvent(
        IIntegrationDiagnosticEvent::Level::error, "late", "late");

    EXPECT_TRUE(destroyedAfterFinalize);
    EXPECT_TRUE(m_handler->timestamps.empty());
    EXPECT_TRUE(m_handler->events.empty());
    EXPECT_EQ(m_handler->refCount(), 1); // The agent released its reference to the handler.
}

TEST_F(DeviceAgentBase, DiagnosticEventReachesTheHandler)
{
    m_agent->setHandler(m_handler.get());
    m_agent->pushIntegrationDiagnosticEvent(IIntegrationDiagnosticEvent::Level::warning,
        "10.0.0.5 Subscription Error", "");

    ASSERT_EQ(m_handler->events.size(), 1u);
    EXPECT_EQ(m_handler->events[0].level, IIntegrationDiagnosticEvent::Level::warning);
    EXPECT_EQ(static_cast<int>(m_handler->events[0].level), 1);
    EXPECT_EQ(m_handler->events[0].caption, "10.0.0.5 Subscription Error");
    EXPECT_EQ(m_handler->events[0].description, "");
}

TEST_F(DeviceAgentBase, KeepsTheDeviceInfoItWasGiven)
{
    EXPECT_EQ(m_agent->deviceInfo(), m_deviceInfo.get());
    EXPECT_EQ(m_deviceInfo->refCount(), 2);
    m_agent.reset();
    EXPECT_EQ(m_deviceInfo->refCount(), 1);
}

TEST(SdkEngine, ServesManifestSettingsAndDeviceAgents)
{
    auto engine = makePtr<TestEngine>();
    EXPECT_EQ(textOf(engine->manifest()), engine->manifestText);

    engine->setSettings(makeSettings({{"a", "1"}}).get());
    EXPECT_EQ(engine->settingsSeenByReceived,
        (std::vector<std::map<std::string, std::string>>{{{"a", "1"}}}));

    const auto agent = engine->obtainDeviceAgent(makeDeviceInfo("Brelo").get());
    ASSERT_TRUE(agent.isOk());
    EXPECT_TRUE(toPtr(agent.value()));

    // Left untouched by doObtainDeviceAgent: neither an agent nor an error.
    const auto none = engine->obtainDeviceAgent(makeDeviceInfo("Other").get());
    EXPECT_TRUE(none.isOk());
    EXPECT_EQ(none.value(), nullptr);
}

TEST(SdkEngine, ExceptionBecomesAnErrorResult)
{
    auto engine = makePtr<TestEngine>();
    engine->throwOnObtain = true;
    const auto result = engine->obtainDeviceAgent(makeDeviceInfo("Brelo").get());
    EXPECT_EQ(result.error().errorCode(), ErrorCode::internalError);
    EXPECT_EQ(messageOf(result.error()), "agent construction failed");
    EXPECT_EQ(result.value(), nullptr);
}

TEST(SdkIntegration, ServesManifestUnchangedAndCallsFactoryWithItself)
{
    const std::string manifest = "{\n    \"id\": \"Brelo.QArc\"\n}\n";
    std::vector<Integration*> factoryArguments;
    const auto integration = makePtr<Integration>(manifest,
        [&factoryArguments](Integration* self) -> IEngine*
        {
            factoryArguments.push_back(self);
            return new TestEngine();
        });

    EXPECT_EQ(textOf(integration->manifest()), manifest);
    const auto first = toPtr(integration->obtainEngine().value());
    const auto second = toPtr(integration->obtainEngine().value());
    EXPECT_NE(first, second);
    EXPECT_EQ(factoryArguments, (std::vector<Integration*>{integration.get(), integration.get()}));
}

TEST(SdkIntegration, FactoryFailureBecomesAnError)
{
    struct
    {
        const char* name;
        Integration::EngineFactory factory;
    } cases[] = {
        {"null engine", [](Integration*) -> IEngine* { return nullptr; }},
        {"exception", [](Integration*) -> IEngine* { throw std::runtime_error("no memory"); }},
    };
    for (const auto& c: cases)
    {
        const auto integration = makePtr<Integration>("{}", c.factory);
        const auto result = integration->obtainEngine();
        EXPECT_FALSE(result.isOk()) << "case: " << c.name;
        EXPECT_EQ(result.value(), nullptr) << "case: " << c.name;
    }
}

TEST(SdkIntegration, KeepsTheUtilityProviderTheHostGave)
{
    const auto integration = makePtr<Integration>("{}", nullptr);
    EXPECT_FALSE(integration->utilityProvider());

    integration->setUtilityProvider(makePtr<UtilityProvider>("/opt/plugins/qarc").get());
    const auto provider = integration->utilityProvider();
    ASSERT_TRUE(provider);
    EXPECT_EQ(toPtr(provider->homeDir())->str(), std::string("/opt/plugins/qarc"));
}

TEST(SdkEntryPoints, ReportVersionAndKeepUnitTestOptions)
{
    EXPECT_STREQ(nxSdkVersion(), "6.1.0 R7");
    nxSetUnitTestOptions(makeSettings({{"mode", "fast"}}).get());
    EXPECT_EQ(nxLibContext()->unitTestOptions().at("mode"), "fast");
    nxSetUnitTestOptions(nullptr);
    EXPECT_TRUE(nxLibContext()->unitTestOptions().empty());
}
