#pragma once

// Every wait of the camera link in one place. The defaults are the production values; only
// tests shorten them, through Subscriber::setTimingForTests().

#include <chrono>

namespace nx::vms_server_plugins::analytics::Vigrel {

struct SubscriberTiming
{
    /** Back-off after the first failed cycle; doubles for each further failure up to the fifth. */
    std::chrono::milliseconds backoffBase{2000};

    /** Back-off from the sixth consecutive failed cycle on. */
    std::chrono::milliseconds backoffCap{60000};

    /** How long stop() waits for the worker to leave before it detaches it. */
    std::chrono::milliseconds stopWait{5000};

    /**
     * A worker transfer waits for its sockets at most this long before it looks at the run state
     * again; stop() wakes it at once, so this only bounds a wake-up that came too early.
     */
    std::chrono::milliseconds transferPoll{1000};

    /**
     * "cannot access" notices: the first after lostNoticeInitialSec, doubling up to
     * lostNoticeMaxSec. The numbers are what the log lines show; one of their seconds lasts
     * lostNoticeSecond.
     */
    int lostNoticeInitialSec = 30;
    int lostNoticeMaxSec = 600;
    std::chrono::milliseconds lostNoticeSecond{1000};

    /** Short requests (configuration, unsubscription), in whole seconds as libcurl takes them. */
    long shortConnectTimeoutSec = 5;
    long shortTotalTimeoutSec = 5;

    /** Connect time-out of the long connection, in seconds; the transfer itself has none. */
    long longConnectTimeoutSec = 30;
};

} // namespace nx::vms_server_plugins::analytics::Vigrel
