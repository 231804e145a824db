// vms-host: runs the built plugin as a VMS server does and prints what it hands over.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "host.h"
#include "host_options.h"
#include "host_output.h"

namespace {

/** The VMS reads the plugin-side settings this often. */
constexpr std::chrono::milliseconds kTickInterval{500};

// The exit statuses; when several apply, the lowest but 0 wins (firstCause).
constexpr int kExitClean = 0;
constexpr int kExitFailure = 1;
constexpr int kExitBadOptions = 2;
constexpr int kExitPluginThreadsLeft = 3;
constexpr int kExitRecordsNotWritten = 4;

/** The status of two causes: the lower of them, but 0 (none) only when both are 0. */
int firstCause(int status, int other)
{
    return status == kExitClean ? other : other == kExitClean ? status : std::min(status, other);
}

/**
 * Each camera holds a few descriptors for as long as it runs; the usual soft limit (1024) would
 * end a server of a few hundred cameras. Servers raise it to the hard limit; so does this one.
 * Not fatal when it cannot: the cameras that find no descriptor fail on their own.
 */
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
    {
        const int error = errno;
        std::fprintf(stderr, "vms-host: cannot raise the descriptor limit from %llu to %llu: %s\n",
            static_cast<unsigned long long>(soft),
            static_cast<unsigned long long>(limit.rlim_max), std::strerror(error));
    }
}

/**
 * Puts /dev/null on each of standard input, output and error that came closed: the next file
 * the process opens (a socket of libcurl's) would take its number, and the records or the log
 * lines would go into it. Opened for reading only, so that a write fails as it did on the closed
 * descriptor: a closed standard output is then a failed write, said and counted.
 */
void occupyClosedStandardDescriptors()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor)
    {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number: this one, as the lower ones are open.
        const int opened = open("/dev/null", O_RDONLY);
        if (opened > descriptor)
        {
            dup2(opened, descriptor);
            close(opened);
        }
    }
}

timespec toTimespec(std::chrono::steady_clock::duration duration)
{
    const auto ns = std::max<long long>(0,
        std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count());
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

/** Waits until `due`; false when SIGINT or SIGTERM arrived first. */
bool waitUntil(const sigset_t& signals, std::chrono::steady_clock::time_point due)
{
    for (;;)
    {
        const auto left = due - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        const timespec timeout = toTimespec(left);
        const int signal = sigtimedwait(&signals, nullptr, &timeout);
        if (signal == SIGINT || signal == SIGTERM)
            return false;
    }
}

/**
 * Ticks the host until the duration ends, a signal arrives or the output is gone; what the
 * plugin handed over meanwhile is written once per tick.
 */
void runUntilStopped(const sigset_t& signals, int durationSec, vmshost::Host* host,
    vmshost::Output* output)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = durationSec > 0
        ? Clock::now() + std::chrono::seconds(durationSec)
        : Clock::time_point::max();
    for (Clock::time_point due = Clock::now();; )
    {
        host->tick();
        output->flush();
        if (!output->isWritable())
            return;
        due += kTickInterval;
        if (!waitUntil(signals, std::min(due, end)) || due >= end)
            return;
    }
}

/** Why the records were not written: the reader did not take them, or a write failed. */
std::string causeOf(const vmshost::RecordsNotWritten& notWritten)
{
    if (notWritten.writeError == 0)
        return "whose reader did not take them";
    return std::string("where a write failed (") + std::strerror(notWritten.writeError) + ")";
}

/** Ends the output; the line that counts the records it did not write, and its status. */
int finishOutput(vmshost::Output* output, size_t holdLimit)
{
    const vmshost::RecordsNotWritten notWritten = output->finish();
    if (notWritten.total() == 0 && notWritten.writeError == 0)
        return kExitClean;
    std::fprintf(stderr,
        "vms-host: records not written to standard output, %s: "
        "%llu (%llu past the limit of %zu bytes held for it, %llu still held at the end)\n",
        causeOf(notWritten).c_str(), static_cast<unsigned long long>(notWritten.total()),
        static_cast<unsigned long long>(notWritten.pastLimit), holdLimit,
        static_cast<unsigned long long>(notWritten.held));
    return kExitRecordsNotWritten;
}

} // namespace

int main(int argc, char** argv)
{
    occupyClosedStandardDescriptors();
    vmshost::Options options;
    std::string error;
    if (!vmshost::parseOptions(argc, argv, std::getenv("QARC_PASSWORD"), &options, &error))
    {
        std::fprintf(stderr, "vms-host: %s (see vms-host --help)\n", error.c_str());
        return kExitBadOptions;
    }
    if (options.help)
    {
        std::printf("%s\n%s", vmshost::kUsage, vmshost::kPrettyKey);
        return 0;
    }

    if (!options.keepDescriptorLimit)
        raiseDescriptorLimit();

    // Blocked before the plugin is loaded, so that no thread of the plugin takes the signals;
    // only waitUntil() does, and the output's thread of writing its own. A reader that goes
    // away ends the run instead of killing it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigset_t blocked = signals;
    sigaddset(&blocked, vmshost::kWriteInterruptSignal);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const std::unique_ptr<vmshost::Output> output = options.pretty
        ? vmshost::makePrettyOutput(STDOUT_FILENO, options.outputHoldLimit)
        : vmshost::makeJsonLinesOutput(STDOUT_FILENO, options.outputHoldLimit);
    output->writeOpening();
    const int durationSec = options.durationSec;
    const size_t holdLimit = options.outputHoldLimit;
    vmshost::Host host(std::move(options), output.get());
    const vmshost::StartResult started = host.start(&error);
    int status = kExitClean;
    if (started == vmshost::StartResult::started)
    {
        runUntilStopped(signals, durationSec, &host, output.get());
    }
    else
    {
        // The records before the failure come before its line, where both go to one terminal.
        // The wait takes from the reader's grace: the end's wait has only what is left of it.
        output->flush();
        output->waitUntilWritten();
        std::fprintf(stderr, "vms-host: %s\n", error.c_str());
        status = started == vmshost::StartResult::badSetting ? kExitBadOptions : kExitFailure;
    }
    if (!host.stop())
        status = firstCause(status, kExitPluginThreadsLeft);
    return firstCause(status, finishOutput(output.get(), holdLimit));
}
