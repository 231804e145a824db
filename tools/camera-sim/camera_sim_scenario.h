#pragma once

// Scenario files for the camera-sim command line: one directive per line (README.md).

#include <string>
#include <utility>
#include <vector>

#include "camera_sim.h"

namespace camsim {

/** Something the command line does to the running simulator at a time after the start. */
struct TimedAction
{
    enum class Kind { Refuse, Accept, CloseLongConnections };
    int atMs = 0;
    Kind kind = Kind::Refuse;
};

struct Scenario
{
    int httpPort = 0; //< 0: an ephemeral port.
    int longPollPort = 0;
    bool authenticate = false;
    std::string login;
    std::string password;
    std::vector<std::pair<std::string, Answer>> answers;
    LongPollScript script;
    std::vector<TimedAction> actions; //< In time order.
    int durationSec = 0; //< 0: until a signal.
};

/**
 * Reads scenario text; files that it names are relative to baseDir. False with a message that
 * names the line when the text is not a valid scenario.
 */
bool parseScenario(const std::string& text, const std::string& baseDir, Scenario* scenario,
    std::string* error);
bool loadScenario(const std::string& path, Scenario* scenario, std::string* error);

/** Credentials, answers and the long-poll script of the scenario. */
void applyScenario(const Scenario& scenario, CameraSimulator* simulator);

/** The directives a scenario line may start with, in a stable order. */
std::vector<std::string> scenarioDirectives();
/** One line per directive with its arguments and meaning, for --help. */
extern const char* const kScenarioHelp;

/** The text of a built-in document ("target-list", "alarm-on", ...); false for an unknown name. */
bool builtinDocument(const std::string& name, std::string* text);
/** The names builtinDocument() knows, in a stable order. */
std::vector<std::string> builtinDocumentNames();

} // namespace camsim
