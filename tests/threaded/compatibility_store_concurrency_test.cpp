// The compatibility store and the engine under calls from several VMS threads at once.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nx/sdk/analytics/integration.h>
#include <nx/sdk/device_info.h>
#include <nx/sdk/utility_provider.h>

#include "Integration/engine.h"
#include "Integration/engine_compatible_manifest.h"
#include "manifest_store_support.h"
#include "test_support.h"

namespace {

using nx::sdk::makePtr;
using nx::vms_server_plugins::analytics::Vigrel::Engine;
using nx::vms_server_plugins::analytics::Vigrel::EngineManifestHelper;

// Each worker thread repeats its call this many times so that loads, clears and reads overlap many
// times during one run.
constexpr int kRounds = 200;

// The base fixture starts and ends each test with a clean manifest store; m_home is the folder
// passed to the utility provider, where the engine looks for the manifest files the tests write.
class StoreConcurrencyTest: public test::CleanManifestStore
{
protected:
    test::TempDir m_home;
    test::LogCapture m_log;
};

TEST_F(StoreConcurrencyTest, LoadsTestsAndClearsOverlap)
{
    // The vendor and model written here are the same ones the device info below reports, so a
    // loaded manifest makes that device compatible.
    m_home.write("brelo.json",
        R"({"supportedCameraVendors": ["Brelo"], "supportedCameraModels": ["Q-Arc 200"]})");
    auto integration = makePtr<nx::sdk::analytics::Integration>("{}", nullptr);
    integration->setUtilityProvider(makePtr<nx::sdk::UtilityProvider>(m_home.path()).get());
    auto engine = makePtr<Engine>();
    // Initializing with this integration loads the manifests found in m_home, so the store is
    // filled before the threads start.
    engine->initialize(integration.get());

    auto info = makePtr<nx::sdk::DeviceInfo>();
    info->setVendor("Brelo");
    info->setModel("Q-Arc 200");

    // Both counters are atomic because several threads increment them; they are read only after
    // every thread has been joined.
    std::atomic<int> failedLoads{0};
    std::atomic<int> emptyManifests{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&]
    {
        for (int i = 0; i < kRounds; ++i)
        {
            // A clear running at the same moment must not make a load fail; any false result is
            // counted.
            if (!EngineManifestHelper::loadManifests({m_home.file("brelo.json")}))
                ++failedLoads;
        }
    });
    threads.emplace_back([&]
    {
        // This thread empties the store again and again while the loader refills it and the
        // readers query it.
        for (int i = 0; i < kRounds; ++i)
            EngineManifestHelper::clearManifest();
    });
    for (int reader = 0; reader < 2; ++reader)
    {
        threads.emplace_back([&]
        {
            for (int i = 0; i < kRounds; ++i)
            {
                // The answer depends on whether the last load or the last clear came first, so it
                // is discarded; the call is made only to race with the writers.
                static_cast<void>(engine->isCompatible(info.get()));
                const auto manifest = engine->manifest();
                // Even while the store is being cleared, the engine's manifest must be an ok
                // result with a non-empty text.
                if (!manifest.isOk() || std::string(nx::sdk::toPtr(manifest.value())->str()).empty())
                    ++emptyManifests;
            }
        });
    }
    for (auto& thread: threads)
        thread.join();

    EXPECT_EQ(failedLoads, 0);
    EXPECT_EQ(emptyManifests, 0);
    // Whatever the interleaving, one more load leaves the device supported.
    ASSERT_TRUE(EngineManifestHelper::loadManifests({m_home.file("brelo.json")}));
    // A load made after all threads have ended must leave the store holding the vendor and model
    // again.
    EXPECT_TRUE(engine->isCompatible(info.get()));
}

TEST_F(StoreConcurrencyTest, EnginesStartingAndEndingTogetherKeepTheLivingOnesManifests)
{
    m_home.write("brelo.json",
        R"({"supportedCameraVendors": ["Brelo"], "supportedCameraModels": ["Q-Arc 200"]})");
    auto integration = makePtr<nx::sdk::analytics::Integration>("{}", nullptr);
    integration->setUtilityProvider(makePtr<nx::sdk::UtilityProvider>(m_home.path()).get());
    auto info = makePtr<nx::sdk::DeviceInfo>();
    info->setVendor("Brelo");
    info->setModel("Q-Arc 200");

    // Each thread's engine has loaded the manifest, so while it lives the device is supported,
    // however the other thread's engines start and end around it.
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 2; ++thread)
    {
        threads.emplace_back([&]
        {
            for (int i = 0; i < kRounds; ++i)
            {
                // Each round creates and initializes its own engine, which loads the manifest; the
                // engine is released when its pointer leaves scope at the end of the round.
                auto engine = makePtr<Engine>();
                engine->initialize(integration.get());
                if (!engine->isCompatible(info.get()))
                    ++refused;
            }
        });
    }
    for (auto& thread: threads)
        thread.join();

    EXPECT_EQ(refused, 0);
    // Once every engine has been released, the vendor is no longer in the store.
    EXPECT_FALSE(EngineManifestHelper::isVendorSupported("Brelo")) << "the last engine empties it";
}

} // namespace
