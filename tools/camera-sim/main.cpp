// camera-sim: a simulated Brelo camera on 127.0.0.1, run from a scenario file or as the demo.

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include <pthread.h>

#include "camera_sim.h"
#include "camera_sim_demo.h"
#include "camera_sim_scenario.h"

namespace {

// 100 ms, the longest a single sigtimedwait waits, which bounds how late a timed action or the end
// of the duration is noticed.
constexpr long kSignalPollNs = 100L * 1000 * 1000;

const char* const kUsage =
    "usage: camera-sim (--scenario FILE | --demo) [--http-port N] [--long-poll-port N]\n"
    "                  [--login LOGIN] [--password PASSWORD] [--duration SECONDS]\n"
    "       camera-sim --help\n"
    "Serves the camera's HTTP API on 127.0.0.1 until SIGINT, SIGTERM or the duration ends.\n"
    "Ports default to the scenario's, else to free ports; the ready line names them.\n"
    "The options override the scenario's lines. Exit code: 0 after a clean stop, 1 when a\n"
    "port cannot be bound, 2 for bad options or a bad scenario.\n";

constexpr int kMaxPort = 65535;
// Upper bound for --duration; serve() multiplies it by 1000 as long long.
constexpr int kMaxDurationSec = 1000000;
constexpr int kExitBadOptions = 2;

struct Options
{
    std::string scenarioPath;
    bool demo = false;
    bool help = false;
    int httpPort = -1; //< -1: not given.
    int longPollPort = -1;
    bool loginGiven = false;
    std::string login;
    bool passwordGiven = false;
    std::string password;
    int durationSec = -1;
};

// strtol skips leading blanks; empty text, trailing characters, negative numbers and anything
// above max fail, so "8080" gives 8080 and "8080x" fails.
bool toNumber(const char* text, int max, int* value)
{
    char* end = nullptr;
    const long number = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || number < 0 || number > max)
        return false;
    *value = static_cast<int>(number);
    return true;
}

/** The options that take a value, and what a bad one expects. */
const std::map<std::string, const char*> kValueOptions = {
    {"--scenario", ""},
    {"--http-port", "0 to 65535"},
    {"--long-poll-port", "0 to 65535"},
    {"--login", ""},
    {"--password", ""},
    {"--duration", "whole seconds"},
};

// Only the numeric options can fail; the text options always return true, so their empty hint in
// kValueOptions is never printed.
bool applyOption(const std::string& name, const char* value, Options* options)
{
    if (name == "--scenario")
        options->scenarioPath = value;
    else if (name == "--http-port")
        return toNumber(value, kMaxPort, &options->httpPort);
    else if (name == "--long-poll-port")
        return toNumber(value, kMaxPort, &options->longPollPort);
    else if (name == "--login")
        options->loginGiven = true, options->login = value;
    else if (name == "--password")
        options->passwordGiven = true, options->password = value;
    else if (name == "--duration")
        return toNumber(value, kMaxDurationSec, &options->durationSec);
    return true;
}

bool parseOptions(int argc, char** argv, Options* options, std::string* error)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        // Help stops parsing at once: later arguments are not read and the scenario/demo check
        // below is skipped.
        if (name == "--help" || name == "-h")
        {
            options->help = true;
            return true;
        }
        if (name == "--demo")
        {
            options->demo = true;
            continue;
        }
        const auto option = kValueOptions.find(name);
        if (option == kValueOptions.end())
        {
            *error = (!name.empty() && name[0] == '-' ? "unknown option " : "unexpected argument ")
                + name;
            return false;
        }
        // Each option in kValueOptions takes the next argument as its value, even one that starts
        // with '-'.
        if (i + 1 >= argc)
        {
            *error = "missing value after " + name;
            return false;
        }
        const char* value = argv[++i];
        if (!applyOption(name, value, options))
        {
            *error = "bad " + name + " (" + option->second + "): " + value;
            return false;
        }
    }
    // Exactly one of the two is required: this is true when both are given or neither, and an
    // empty --scenario value counts as not given.
    if (options->demo == !options->scenarioPath.empty())
    {
        *error = "give either --scenario FILE or --demo";
        return false;
    }
    return true;
}

void printHelp()
{
    std::string builtins;
    for (const std::string& name: camsim::builtinDocumentNames())
        builtins += (builtins.empty() ? "" : ", ") + name;
    std::cout << kUsage << "\n" << camsim::kScenarioHelp << "Built-in documents (builtin:NAME): " << builtins
              << ".\n";
}

/** The scenario with the command line's overrides. */
bool buildScenario(const Options& options, camsim::Scenario* scenario, std::string* error)
{
    // The demo starts from the Scenario the caller passed in, a default one in main; only a
    // scenario run reads a file.
    if (!options.demo && !camsim::loadScenario(options.scenarioPath, scenario, error))
        return false;
    if (options.httpPort >= 0)
        scenario->httpPort = options.httpPort;
    if (options.longPollPort >= 0)
        scenario->longPollPort = options.longPollPort;
    // --login or --password alone turns authentication on and keeps the other field from the
    // scenario, empty if the scenario set none.
    if (options.loginGiven || options.passwordGiven)
    {
        scenario->authenticate = true;
        if (options.loginGiven)
            scenario->login = options.login;
        if (options.passwordGiven)
            scenario->password = options.password;
    }
    if (options.durationSec >= 0)
        scenario->durationSec = options.durationSec;
    return true;
}

void runAction(const camsim::TimedAction& action, camsim::CameraSimulator* simulator)
{
    switch (action.kind)
    {
        case camsim::TimedAction::Kind::Refuse:
            simulator->setRefuseConnections(true);
            std::cerr << "camera-sim: refusing connections" << std::endl;
            break;
        case camsim::TimedAction::Kind::Accept:
            simulator->setRefuseConnections(false);
            std::cerr << "camera-sim: accepting connections" << std::endl;
            break;
        case camsim::TimedAction::Kind::CloseLongConnections:
            simulator->closeLongConnections();
            std::cerr << "camera-sim: long connections closed" << std::endl;
            break;
    }
}

long long millisecondsSince(const timespec& start)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond difference may be negative; C++ division truncates toward zero, so start 1.9
    // s and now 2.1 s give 1000 + (-800) = 200 ms.
    return (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
}

/** Runs the timed actions until a signal arrives or the duration ends. */
void serve(const sigset_t& signals, const camsim::Scenario& scenario,
    camsim::CameraSimulator* simulator)
{
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    size_t nextAction = 0;
    const timespec poll{0, kSignalPollNs};
    for (;;)
    {
        const long long elapsedMs = millisecondsSince(start);
        // The actions are sorted by time, so one index walks them; all that are due run in one
        // pass, and none runs once the loop has returned.
        while (nextAction < scenario.actions.size()
            && scenario.actions[nextAction].atMs <= elapsedMs)
        {
            runAction(scenario.actions[nextAction++], simulator);
        }
        // A duration of 0 never ends on its own; the product is taken in long long.
        if (scenario.durationSec > 0 && elapsedMs >= scenario.durationSec * 1000LL)
            return;
        // Waits up to kSignalPollNs for a blocked SIGINT or SIGTERM; on timeout it returns -1 and
        // the loop reads the clock again.
        const int signal = sigtimedwait(&signals, nullptr, &poll);
        if (signal == SIGINT || signal == SIGTERM)
            return;
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, &options, &error))
    {
        std::cerr << "camera-sim: " << error << " (see camera-sim --help)\n";
        return kExitBadOptions;
    }
    if (options.help)
    {
        printHelp();
        return 0;
    }
    camsim::Scenario scenario;
    if (!buildScenario(options, &scenario, &error))
    {
        std::cerr << "camera-sim: " << error << "\n";
        return kExitBadOptions;
    }

    // Every thread started from here on inherits the blocked signals; only serve() takes them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Without the block, SIGINT or SIGTERM would take their default action and end the process
    // instead of returning from serve(), skipping the stops below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    camsim::CameraSimulator simulator;
    // The scenario's credentials, answers and script go on before start(); the demo configuration
    // is applied after them.
    camsim::applyScenario(scenario, &simulator);
    std::unique_ptr<camsim::DemoDriver> demo;
    if (options.demo)
    {
        const camsim::DemoPlan plan = camsim::builtinDemoPlan();
        camsim::applyDemoConfiguration(plan, &simulator);
        demo = std::make_unique<camsim::DemoDriver>(&simulator, plan);
    }
    // Ports of 0 ask for free ones; a failure to bind exits with 1 before the demo driver is
    // started.
    if (!simulator.start(scenario.httpPort, scenario.longPollPort))
    {
        std::cerr << "camera-sim: cannot listen on 127.0.0.1 (ports " << scenario.httpPort
                  << " and " << scenario.longPollPort << ")\n";
        return 1;
    }
    if (demo)
        demo->start();
    // Prints the ports the simulator reports rather than the requested ones, and std::endl
    // flushes, so a process reading stdout sees the line at once.
    std::cout << "camera-sim listening http=" << simulator.httpPort()
              << " long-poll=" << simulator.longPollPort() << std::endl;

    serve(signals, scenario, &simulator);

    // The demo driver stops before the simulator it drives.
    if (demo)
        demo->stop();
    simulator.stop();
    std::cerr << "camera-sim: stopped after " << simulator.requests().size() << " requests"
              << std::endl;
    return 0;
}
