// The scale bench: N simulated cameras in this process, one vms-host with N cameras, and what the
// host costs per camera and per document. Run by hand; see usage() or bench/scale/README.md.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <tinyxml2.h>

#include "scale_camera_sim.h"

namespace {

using Clock = std::chrono::steady_clock;
using scalebench::ScaleCameraSim;

// How often the subscription and drain loops poll the simulator and reap the host.
constexpr std::chrono::milliseconds kPoll{10};
// Parses per timed round, so that a single parse of a few microseconds adds up to a measurable CPU
// time.
constexpr int kBareParseRepetitions = 2000;
constexpr int kBareParseRounds = 3; //< Before and after each window; the median counts.
// Prefix of the --id each camera gets, followed by its index; the host's records carry this id
// back and countRecord reads the index out of it.
const char* const kDevicePrefix = "cam-";
/** How vms-host's record of an object metadata packet begins, up to the camera's number. */
const std::string kObjectsRecordPrefix =
    std::string("{\"kind\":\"objects\",\"device\":\"") + kDevicePrefix;

struct Options
{
    std::string vmsHost = QARC_SCALE_VMS_HOST;
    std::string plugin = QARC_SCALE_PLUGIN;
    std::vector<int> cameraCounts = {64, 128, 256, 512};
    int repeat = 1; //< Rounds over all camera counts.
    // Documents per second per camera.
    double rate = 10;
    double warmupSec = 2;
    double steadySec = 10;
    // Hard bound on the subscription phase; --settle can end it earlier.
    double subscribeTimeoutSec = 60;
    double settleSec = 15; //< Stop waiting for subscriptions once none came this long.
    double drainTimeoutSec = 30;
    double stopTimeoutSec = 60;
    long fdSoftLimit = 0; //< 0: the host raises its inherited limit to the hard one.
    bool silentUnsubscribe = false; //< The cameras take /SetUnSubscribe and never answer it.
    std::string logDir;
    // Extra arguments, inserted after --plugin and before the per-camera --url/--id pairs.
    std::vector<std::string> hostArguments;
};

const char* const kUsage =
    "usage: scale_bench [options]\n"
    "  --build DIR             a build tree: its tools/vms-host/vms-host, \"libBrelo Q-Arc.so\"\n"
    "  --vms-host PATH         the vms-host to run (default: this build tree's)\n"
    "  --plugin PATH           the plugin it loads (default: this build tree's)\n"
    "  --cameras N[,N...]      camera counts, one row each (default 64,128,256,512)\n"
    "  --repeat K              K rounds over the camera counts, for medians (default 1)\n"
    "  --rate R                documents per second per camera (default 10)\n"
    "  --warmup S              seconds after the last subscription before the window (2)\n"
    "  --seconds S             the steady window (default 10)\n"
    "  --subscribe-timeout S   at most this long for every camera to subscribe (60)\n"
    "  --settle S              ...or until no camera subscribed this long (15)\n"
    "  --drain-timeout S       after the pushes end, until delivered == sent (30)\n"
    "  --stop-timeout S        SIGINT to exit, else the host is killed (60)\n"
    "  --fd-soft-limit N       the host's soft descriptor limit: set before exec, and the host\n"
    "                          keeps it (--keep-descriptor-limit; a vms-host without that option\n"
    "                          refuses it)\n"
    "  --silent-unsubscribe    the cameras take /SetUnSubscribe and never answer it, as cameras\n"
    "                          that hold each stop for its whole time-out\n"
    "  --log-dir DIR           where the host's standard error goes (default: a new /tmp dir)\n"
    "  --host-arg ARG          one more argument for vms-host (repeatable)\n"
    "Columns: delivered/sent documents (no loss allowed), host CPU per document, a bare tinyxml2\n"
    "parse of the same document and their ratio, resident memory per camera, host threads and\n"
    "descriptors in the window, seconds until all were subscribed, seconds from SIGINT to exit,\n"
    "the unsubscriptions seen, this process's CPU per document (simulator, reader), the load.\n"
    "Exit 1 when a document is lost. The host's standard error goes to --log-dir.\n";

// Succeeds only when strtod consumed the whole, non-empty text and the value is not negative; "3s"
// and "-1" both fail.
bool parseNumber(const char* text, double* value)
{
    char* end = nullptr;
    *value = std::strtod(text, &end);
    return end != text && *end == '\0' && *value >= 0;
}

bool parseOptions(int argc, char** argv, Options* options, bool* help)
{
    // Every option except --help and --silent-unsubscribe takes the next argument as its value; if
    // there is none, the whole parse fails.
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        if (name == "--help" || name == "-h")
        {
            *help = true;
            // Help returns at once, and any later arguments go unread.
            return true;
        }
        if (name == "--silent-unsubscribe")
        {
            options->silentUnsubscribe = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        double number = 0;
        const bool isNumber = parseNumber(value, &number);
        if (name == "--build")
        {
            options->vmsHost = std::string(value) + "/tools/vms-host/vms-host";
            options->plugin = std::string(value) + "/libBrelo Q-Arc.so";
        }
        else if (name == "--vms-host")
            options->vmsHost = value;
        else if (name == "--plugin")
            options->plugin = value;
        else if (name == "--log-dir")
            options->logDir = value;
        else if (name == "--host-arg")
            options->hostArguments.push_back(value);
        else if (name == "--cameras")
        {
            // A given list replaces the default one; each item must be a positive count.
            options->cameraCounts.clear();
            std::stringstream list(value);
            for (std::string item; std::getline(list, item, ',');)
            {
                const int count = std::atoi(item.c_str());
                if (count <= 0)
                    return false;
                options->cameraCounts.push_back(count);
            }
        }
        else if (!isNumber)
            return false;
        else if (name == "--repeat" && number >= 1)
            options->repeat = static_cast<int>(number);
        else if (name == "--rate" && number > 0)
            options->rate = number;
        else if (name == "--warmup")
            options->warmupSec = number;
        else if (name == "--seconds" && number > 0)
            options->steadySec = number;
        else if (name == "--subscribe-timeout")
            options->subscribeTimeoutSec = number;
        else if (name == "--settle")
            options->settleSec = number;
        else if (name == "--drain-timeout")
            options->drainTimeoutSec = number;
        else if (name == "--stop-timeout")
            options->stopTimeoutSec = number;
        else if (name == "--fd-soft-limit" && number >= 1)
            options->fdSoftLimit = static_cast<long>(number);
        else
            return false;
    }
    // Fails when --cameras produced an empty list, for example from an empty value.
    return !options->cameraCounts.empty();
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Clock::duration seconds(double value)
{
    // Converts fractional seconds to the clock's own duration type: 2.5 becomes 2.5 s in
    // steady_clock ticks.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
}

double threadCpuNs()
{
    timespec now{};
    // Only the calling thread's CPU time is measured, so the simulator's and reader's threads are
    // not charged to the bare parse.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

/** CPU times of a bare tinyxml2 parse of `text` in the plugin's parse mode, one per round. */
void bareParseRounds(const std::string& text, std::vector<double>* rounds)
{
    for (int round = 0; round < kBareParseRounds; ++round)
    {
        const double start = threadCpuNs();
        for (int i = 0; i < kBareParseRepetitions; ++i)
        {
            tinyxml2::XMLDocument parsed;
            parsed.Parse(text.c_str(), text.size());
            // A text that parses to no element ends the measurement with no time recorded for this
            // round, so fewer rounds may come back; none at all makes the median 0.
            if (!parsed.FirstChildElement())
                return;
        }
        rounds->push_back((threadCpuNs() - start) / kBareParseRepetitions);
    }
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper of the two middle values: the six rounds from before
    // and after a window give index 3, the fourth smallest.
    return values[values.size() / 2];
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened yields an empty string, which the callers take as "process
    // gone" or "field absent".
    text << file.rdbuf();
    return text.str();
}

/** utime + stime of a process, in seconds; -1 when it is gone. */
double processCpuSec(pid_t pid)
{
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name sits in parentheses and may itself hold spaces or ')', so the fields are
    // found from the last ')'.
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return -1;
    // Skipping ") " makes the first token field 3, the process state.
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // After the name: state is field 3 of the line, utime 14, stime 15.
    for (int index = 3; index <= 15 && fields >> field; ++index)
    {
        if (index == 14)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        if (index == 15)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    // utime and stime are in clock ticks; dividing by ticks per second gives seconds, so 250 ticks
    // at 100 per second give 2.5 s.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

/** A number from /proc/<pid>/status ("VmRSS:", "Threads:"); -1 when absent. */
long statusField(pid_t pid, const char* name)
{
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
    {
        if (line.compare(0, std::strlen(name), name) == 0)
            return std::atol(line.c_str() + std::strlen(name));
    }
    return -1;
}

/** The soft limit of open files of a process, from /proc/<pid>/limits; -1 when unknown. */
long softFileLimit(pid_t pid)
{
    const char* const name = "Max open files";
    std::istringstream limits(readFile("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(limits, line);)
    {
        if (line.compare(0, std::strlen(name), name) == 0)
            return std::atol(line.c_str() + std::strlen(name));
    }
    return -1;
}

int openDescriptors(pid_t pid)
{
    DIR* const dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
    {
        // Skips "." and ".."; every other entry is one open descriptor.
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count;
}

int countOccurrences(const std::string& text, const std::string& what)
{
    int count = 0;
    // Resuming one character after each match counts overlapping matches too: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

/** vms-host as a child: standard output into a pipe that a thread reads, errors into a file. */
class Host
{
public:
    Host(const std::vector<std::string>& arguments, const std::string& errPath,
        long fdSoftLimit, int cameras):
        m_delivered(static_cast<size_t>(cameras))
    {
        // The pointers point into `arguments`, which stays unchanged until execv copies them in
        // the child.
        std::vector<char*> argv;
        for (const std::string& argument: arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        int out[2];
        // O_CLOEXEC keeps both pipe ends out of the executed program; dup2 gives the write end to
        // standard output as a new descriptor without that flag. If this fails, m_pid stays -1
        // with an empty error, and the caller reports that the host was not started.
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err < 0)
        {
            m_error = "cannot write its standard error to " + errPath + ": " + std::strerror(errno);
            ::close(out[0]);
            ::close(out[1]);
            return;
        }
        m_pid = fork();
        if (m_pid == 0)
        {
            // Only async-signal-safe calls until exec: the parent has threads.
            if (fdSoftLimit > 0)
            {
                rlimit limit{};
                getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = static_cast<rlim_t>(fdSoftLimit);
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            sigset_t none;
            sigemptyset(&none);
            // The signal mask and ignored dispositions survive exec; SIGPIPE goes back to default
            // because this process ignores it (see main).
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGPIPE, SIG_DFL);
            const int in = ::open("/dev/null", O_RDONLY);
            dup2(in, STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            execv(argv[0], argv.data());
            // Reached only when execv failed: the child exits with 127 at once, without running
            // the parent's exit handlers.
            _exit(127);
        }
        ::close(out[1]);
        ::close(err);
        m_out = out[0];
        if (m_pid > 0)
            m_reader = std::thread([this] { read(); });
    }

    ~Host()
    {
        if (running())
        {
            // The kill comes before the join: the reader blocks in read until the host's end of
            // the pipe closes.
            kill(m_pid, SIGKILL);
            waitFor(seconds(10));
        }
        if (m_reader.joinable())
            m_reader.join();
        if (m_out >= 0)
            ::close(m_out);
    }

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    pid_t pid() const { return m_pid; }
    /** Why the host was not started. */
    const std::string& error() const { return m_error; }
    // m_exited is only set by waitFor, so a host that has died stays "running" until it is reaped.
    bool running() const { return m_pid > 0 && !m_exited; }
    int exitStatus() const { return m_status; }

    /** True once the host has exited (within `bound`). */
    bool waitFor(Clock::duration bound)
    {
        const Clock::time_point end = Clock::now() + bound;
        while (running())
        {
            int status = 0;
            // WNOHANG polls without blocking; with a zero bound the loop checks once and returns
            // false when the host is still there, which the phase loops use to reap without
            // waiting.
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid)
            {
                m_exited = true;
                m_status = status;
                break;
            }
            if (Clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Atomic counters, because the reader thread increments them while the main thread reads; the
    // vector is sized once in the constructor and never resized.
    int64_t delivered(int camera) const { return m_delivered[static_cast<size_t>(camera)]; }

    int64_t deliveredTotal() const
    {
        int64_t total = 0;
        for (const auto& count: m_delivered)
            total += count;
        return total;
    }

private:
    void read()
    {
        std::string pending;
        char buffer[64 * 1024];
        for (;;)
        {
            // A read interrupted by a signal is retried; end of file or any other error ends the
            // thread.
            const ssize_t got = ::read(m_out, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            pending.append(buffer, static_cast<size_t>(got));
            size_t start = 0;
            for (size_t end = pending.find('\n'); end != std::string::npos;
                end = pending.find('\n', start))
            {
                countRecord(pending.c_str() + start, end - start);
                start = end + 1;
            }
            // Keeps only the text after the last newline for the next chunk: reading "ab\ncd"
            // counts "ab" and keeps "cd".
            pending.erase(0, start);
        }
    }

    void countRecord(const char* line, size_t size)
    {
        // Only lines longer than the prefix and starting with it are counted; all other host
        // output is ignored.
        if (size <= kObjectsRecordPrefix.size()
            || kObjectsRecordPrefix.compare(0, kObjectsRecordPrefix.size(), line,
                kObjectsRecordPrefix.size()) != 0)
        {
            return;
        }
        // The number right after the prefix: a line starting {"kind":"objects","device":"cam-17"
        // counts for camera 17. Numbers outside the camera range are dropped.
        const size_t camera = std::strtoul(line + kObjectsRecordPrefix.size(), nullptr, 10);
        if (camera < m_delivered.size())
            ++m_delivered[camera];
    }

    pid_t m_pid = -1;
    std::string m_error;
    int m_out = -1;
    bool m_exited = false;
    int m_status = 0;
    std::vector<std::atomic<int64_t>> m_delivered;
    std::thread m_reader;
};

struct Row
{
    int cameras = 0;
    int subscribed = 0;
    int64_t delivered = 0;
    int64_t sent = 0;
    // skipped and unwritten are summed and printed together as "not sent".
    int64_t skipped = 0;
    int64_t unwritten = 0;
    int unsubscriptions = 0;
    double cpuPerDocumentUs = 0;
    double bareParseUs = 0;
    double benchCpuPerDocumentUs = 0; //< This process: the simulator and the reader of records.
    double ratio = 0;
    double rssPerCameraKiB = 0;
    long threads = 0;
    int descriptors = 0;
    double subscribeSec = 0;
    double stopSec = 0;
    // The first field of /proc/loadavg.
    double load = 0; //< The machine's load average (1 min) at the end of the window.
    std::string notes;
};

void note(Row* row, const std::string& text)
{
    // Joins notes with "; ", so a row can carry several problems in one cell.
    row->notes += (row->notes.empty() ? "" : "; ") + text;
}

Row run(const Options& options, int cameras)
{
    Row row;
    row.cameras = cameras;
    scalebench::CameraSimOptions simOptions;
    simOptions.cameras = cameras;
    simOptions.documentsPerSecond = options.rate;
    simOptions.silentUnsubscribe = options.silentUnsubscribe;
    ScaleCameraSim sim(simOptions);
    std::string error;
    if (!sim.start(&error))
    {
        note(&row, "simulator: " + error);
        return row;
    }

    std::vector<std::string> arguments = {options.vmsHost, "--plugin", options.plugin};
    // Else vms-host raises its soft limit to the hard one at start, as servers do.
    if (options.fdSoftLimit > 0)
        arguments.push_back("--keep-descriptor-limit");
    arguments.insert(arguments.end(), options.hostArguments.begin(), options.hostArguments.end());
    for (int camera = 0; camera < cameras; ++camera)
    {
        arguments.push_back("--url");
        // Each camera gets its own simulated HTTP port and an id that is the prefix followed by
        // its index, which countRecord later reads back.
        arguments.push_back("http://127.0.0.1:" + std::to_string(sim.httpPort(camera)));
        arguments.push_back("--id");
        arguments.push_back(kDevicePrefix + std::to_string(camera));
    }
    // One log per camera count and limit, for example vms-host-256-fd1024.stderr, so later runs do
    // not overwrite earlier ones.
    const std::string errPath = options.logDir + "/vms-host-" + std::to_string(cameras)
        + (options.fdSoftLimit > 0 ? "-fd" + std::to_string(options.fdSoftLimit) : "")
        + ".stderr";

    const Clock::time_point started = Clock::now();
    // Timing starts before the fork, so subscribeSec includes the host's start-up.
    Host host(arguments, errPath, options.fdSoftLimit, cameras);
    if (host.pid() <= 0)
    {
        note(&row, "vms-host could not be started"
            + (host.error().empty() ? std::string() : ": " + host.error()));
        return row;
    }

    // Until every camera has subscribed, or none more did for a while.
    Clock::time_point lastRise = started;
    // Ends when all cameras subscribed, when the subscribe timeout passes, when the count has not
    // changed for the settle time (once at least one camera subscribed), or when the host has
    // exited.
    for (int seen = 0; host.running();)
    {
        const int now = sim.subscribedCameras();
        if (now != seen)
        {
            seen = now;
            // Any change of the count moves lastRise, so subscribeSec is the time of the last
            // change rather than of the loop's end.
            lastRise = Clock::now();
        }
        if (seen == cameras || secondsSince(started) >= options.subscribeTimeoutSec
            || (seen > 0 && secondsSince(lastRise) >= options.settleSec))
        {
            break;
        }
        std::this_thread::sleep_for(kPoll);
        host.waitFor(Clock::duration::zero());
    }
    row.subscribed = sim.subscribedCameras();
    row.subscribeSec = std::chrono::duration<double>(lastRise - started).count();
    if (row.subscribed < cameras)
        note(&row, std::to_string(cameras - row.subscribed) + " never subscribed");

    // The steady window, with the bare parse measured just before and after it: the machine's
    // load then is what both figures of the ratio see.
    std::this_thread::sleep_for(seconds(options.warmupSec));
    std::vector<double> bareRounds;
    // Camera 0's document is the one parsed, just before the counters below are read.
    bareParseRounds(sim.document(0), &bareRounds);
    const double cpuBefore = processCpuSec(host.pid());
    const double benchCpuBefore = processCpuSec(getpid());
    const int64_t deliveredBefore = host.deliveredTotal();
    std::this_thread::sleep_for(seconds(options.steadySec));
    const double cpuAfter = processCpuSec(host.pid());
    const double benchCpuAfter = processCpuSec(getpid());
    const int64_t deliveredInWindow = host.deliveredTotal() - deliveredBefore;
    // VmRSS is in kB, so 51200 kB over 256 cameras gives 200 KiB per camera.
    row.rssPerCameraKiB = double(statusField(host.pid(), "VmRSS:")) / cameras;
    row.threads = statusField(host.pid(), "Threads:");
    row.descriptors = openDescriptors(host.pid());
    const long hostLimit = softFileLimit(host.pid());
    if (options.fdSoftLimit > 0 && hostLimit != options.fdSoftLimit)
        note(&row, "the host's soft fd limit is " + std::to_string(hostLimit));
    row.load = std::atof(readFile("/proc/loadavg").c_str());
    // The second set of rounds is added to the same vector, so the median covers both sides of the
    // window.
    bareParseRounds(sim.document(0), &bareRounds);
    row.bareParseUs = median(bareRounds) / 1e3;
    // Any missing figure (no documents delivered in the window, a process gone, no bare-parse
    // time) leaves the CPU columns and the ratio at 0.
    if (deliveredInWindow > 0 && cpuBefore >= 0 && cpuAfter >= 0 && row.bareParseUs > 0)
    {
        // Host CPU covers all of its threads: 0.5 s over 25600 documents gives 19.5 us per
        // document, and with a 6.5 us bare parse the ratio is 3.0.
        row.cpuPerDocumentUs = (cpuAfter - cpuBefore) * 1e6 / double(deliveredInWindow);
        row.ratio = row.cpuPerDocumentUs / row.bareParseUs;
        row.benchCpuPerDocumentUs =
            (benchCpuAfter - benchCpuBefore) * 1e6 / double(deliveredInWindow);
    }

    // No document may be lost: the pushes end, and every one sent must come out.
    sim.stopSending();
    const Clock::time_point drainEnd = Clock::now() + seconds(options.drainTimeoutSec);
    // Done only when the simulator has nothing pending and every camera's delivered count has
    // reached its sent count.
    auto allDelivered = [&]() {
        if (sim.pendingDocuments() != 0)
            return false;
        for (int camera = 0; camera < cameras; ++camera)
        {
            if (host.delivered(camera) < sim.counts(camera).sent)
                return false;
        }
        return true;
    };
    // Also stops when the host exits, because nothing more can arrive then.
    while (!allDelivered() && Clock::now() < drainEnd && host.running())
    {
        std::this_thread::sleep_for(kPoll);
        host.waitFor(Clock::duration::zero());
    }
    if (!allDelivered())
        note(&row, "not all delivered within the drain bound");

    for (int camera = 0; camera < cameras; ++camera)
    {
        const scalebench::CameraCounts counts = sim.counts(camera);
        // The totals are read after the drain, so they include documents sent after the window.
        row.sent += counts.sent;
        row.skipped += counts.skipped;
        row.unwritten += counts.unwritten;
        row.delivered += host.delivered(camera);
    }

    if (!host.running())
    {
        note(&row, "vms-host ended early");
    }
    else
    {
        const Clock::time_point interrupted = Clock::now();
        kill(host.pid(), SIGINT);
        if (host.waitFor(seconds(options.stopTimeoutSec)))
        {
            // Only a clean exit gets a time; -1 marks a host that the destructor will kill when
            // `host` goes out of scope.
            row.stopSec = secondsSince(interrupted);
        }
        else
        {
            row.stopSec = -1;
            note(&row, "no exit within the stop bound: killed");
        }
    }
    if (!host.running())
    {
        const int status = host.exitStatus();
        // The raw wait status is printed: an exec failure (exit code 127) shows as 32512.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            note(&row, "exit status " + std::to_string(status));
    }
    for (int camera = 0; camera < cameras; ++camera)
        row.unsubscriptions += sim.counts(camera).unsubscriptions;

    const std::string log = readFile(errPath);
    // Counts the lines in the host's standard error that carry this text.
    const int refused = countOccurrences(log, "Couldn't connect to server");
    if (refused > 0)
        note(&row, std::to_string(refused) + " \"Couldn't connect to server\" lines");
    return row;
}

void printRow(const Row& row)
{
    // The column order matches the header that main prints; "not sent" is skipped plus unwritten.
    std::printf("| %4d | %4d | %9lld / %-9lld | %6lld | %7.1f | %6.2f | %6.2f | %8.1f | %5ld |"
        " %5d | %6.2f | %6.2f | %4d | %6.1f | %5.2f | %s |\n",
        row.cameras, row.subscribed, static_cast<long long>(row.delivered),
        static_cast<long long>(row.sent), static_cast<long long>(row.skipped + row.unwritten),
        row.cpuPerDocumentUs, row.bareParseUs, row.ratio, row.rssPerCameraKiB, row.threads,
        row.descriptors,
        row.subscribeSec, row.stopSec, row.unsubscriptions, row.benchCpuPerDocumentUs, row.load,
        row.notes.c_str());
    // Flushed so each row shows up at once, even when standard output is a pipe or a file and
    // later runs take minutes.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    bool help = false;
    if (!parseOptions(argc, argv, &options, &help))
    {
        std::fprintf(stderr, "scale_bench: bad options\n%s", kUsage);
        // Bad options exit with 2 and print the usage, while help exits with 0.
        return 2;
    }
    if (help)
    {
        std::printf("%s", kUsage);
        return 0;
    }
    // The host must be executable and the plugin readable before any cameras are simulated.
    if (access(options.vmsHost.c_str(), X_OK) != 0 || access(options.plugin.c_str(), R_OK) != 0)
    {
        std::fprintf(stderr, "scale_bench: no vms-host at %s or no plugin at %s\n",
            options.vmsHost.c_str(), options.plugin.c_str());
        return 2;
    }
    if (options.logDir.empty())
    {
        char dir[] = "/tmp/scale_bench.XXXXXX";
        if (!mkdtemp(dir))
        {
            std::perror("scale_bench: mkdtemp");
            return 1;
        }
        options.logDir = dir;
    }
    std::error_code made;
    // Also makes a --log-dir path given by the user, along with its parents.
    std::filesystem::create_directories(options.logDir, made);
    if (made)
    {
        std::fprintf(stderr, "scale_bench: cannot make the log folder %s: %s\n",
            options.logDir.c_str(), made.message().c_str());
        return 2;
    }
    // Two listening ports per camera and the long connections: far beyond the usual 1024.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max)
    {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // With SIGPIPE ignored, writing to a closed connection returns an error instead of ending the
    // bench.
    signal(SIGPIPE, SIG_IGN);

    scalebench::CameraSimOptions probeOptions;
    probeOptions.cameras = 1;
    // A one-camera simulator that is never started, used only to print the size of the document
    // each camera pushes.
    const ScaleCameraSim probe(probeOptions);
    const std::string& document = probe.document(0);

    std::printf("vms-host: %s\nplugin:   %s\nhost stderr: %s/\n", options.vmsHost.c_str(),
        options.plugin.c_str(), options.logDir.c_str());
    std::printf("%.0f documents/s per camera (target list, 3 targets, %zu bytes), window %.0f s"
        " after %.0f s, host soft fd limit %s, %ld cores%s\n\n",
        options.rate, document.size(), options.steadySec, options.warmupSec,
        options.fdSoftLimit > 0 ? std::to_string(options.fdSoftLimit).c_str()
                                : "raised to the hard one by the host",
        sysconf(_SC_NPROCESSORS_ONLN),
        options.silentUnsubscribe ? ", /SetUnSubscribe never answered" : "");
    std::printf("| N | subscribed | delivered / sent | not sent | host CPU us/doc | bare parse us"
        " | ratio | RSS KiB/camera | threads | fds | subscribed s | SIGINT→exit s | unsubscribes"
        " | bench CPU us/doc | load | notes |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);

    bool lost = false;
    for (int round = 0; round < options.repeat; ++round)
    {
        for (const int cameras: options.cameraCounts)
        {
            const Row row = run(options, cameras);
            printRow(row);
            // A round counts as lost when delivered differs from sent; any such row across all
            // rounds makes the exit code 1.
            lost = lost || row.delivered != row.sent;
        }
    }
    return lost ? 1 : 0;
}
