// The production waits of the camera link: what SubscriberTiming holds by default, and what a
// Subscriber takes when no test has set any.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "Network/subscriber.h"
#include "Network/subscriber_timing.h"
#include "subscriber_test_access.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;

namespace {

// Uses EXPECT rather than ASSERT, so one call reports every field that differs from production,
// each message naming whose timing it is and which field.
void expectProductionTiming(const Vigrel::SubscriberTiming& timing, const std::string& whose)
{
    // Durations are flattened with count() into long long beside the plain second counts, so one
    // table compares both kinds; the unit is the one each name states, e.g. the back-off cap of
    // 60000 ms.
    const struct
    {
        const char* name;
        long long actual;
        long long expected;
    } cases[] = {
        {"back-off base, ms", timing.backoffBase.count(), 2000},
        {"back-off cap, ms", timing.backoffCap.count(), 60000},
        {"stop's wait for the worker, ms", timing.stopWait.count(), 5000},
        {"short requests' connect time-out, s", timing.shortConnectTimeoutSec, 5},
        {"short requests' total time-out, s", timing.shortTotalTimeoutSec, 5},
        {"long connection's connect time-out, s", timing.longConnectTimeoutSec, 30},
        {"first notice's interval, s", timing.lostNoticeInitialSec, 30},
        {"notices' longest interval, s", timing.lostNoticeMaxSec, 600},
        {"notices' second, ms", timing.lostNoticeSecond.count(), 1000},
        {"transfer poll, ms", timing.transferPoll.count(), 1000},
    };
    for (const auto& c: cases)
        EXPECT_EQ(c.expected, c.actual) << "case: " << whose << ": " << c.name;
}

TEST(SubscriberTimingTest, DefaultsAreTheProductionValues)
{
    expectProductionTiming(Vigrel::SubscriberTiming{}, "default-constructed");
}

TEST(SubscriberTimingTest, ASubscriberTakesTheDefaultsWhenNoTestSetsAny)
{
    // The value kept for new subscribers is checked first, then the copy a default-constructed
    // Subscriber holds, read through the test access class. A subscriber that does not take that
    // value when it is built fails here.
    expectProductionTiming(Vigrel::Subscriber::timingForNewSubscribers(), "for new subscribers");
    const Vigrel::Subscriber subscriber;
    expectProductionTiming(Vigrel::SubscriberTestAccess::timing(subscriber), "a subscriber's");
}

} // namespace
