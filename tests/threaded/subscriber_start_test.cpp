// Starting a subscriber when no thread can be had for its worker.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Network/subscriber.h"
#include "camera_sim.h"
#include "subscriber_fixture.h"
#include "test_support.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;

namespace {

const std::string kCannotStart =
    "Worker thread cannot be started: Resource temporarily unavailable";

TEST(SubscriberStartTest, RunWithoutAThreadLeavesTheSubscriberAsItWas)
{
    test::LogCapture log;
    test::ScopedSubscriberTiming timing(test::fastSubscriberTiming());
    camsim::CameraSimulator camera;
    ASSERT_TRUE(test::startSubscribableCamera(camera));
    auto subscriber = test::subscriberFor(camera);
    log.clear();

    {
        test::ScopedWorkerStartFailure noThread;
        EXPECT_FALSE(subscriber->run());
    }
    EXPECT_EQ((std::vector<std::string>{"Starting subscription to 127.0.0.1", kCannotStart}),
        log.messages());

    // Not running: a stop has nothing to unsubscribe and nothing to wait for.
    log.clear();
    subscriber->stop();
    EXPECT_TRUE(log.messages().empty());

    // As before its run: the next one starts the worker.
    EXPECT_TRUE(subscriber->run());
    ASSERT_TRUE(camera.waitForLongConnections(1, 10000));
    test::stopAndCloseStream(camera, *subscriber);
    subscriber.reset();
    EXPECT_EQ(1, log.count("Stopping subscription..."));
    EXPECT_EQ(1u, camera.requestsTo("/GetPortConfig").size());
    EXPECT_EQ(1u, camera.requestsTo("/SetUnSubscribe").size());
    EXPECT_FALSE(log.contains(kCannotStart));
}

} // namespace
