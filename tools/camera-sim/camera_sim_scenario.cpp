/*
 * Reads scenario text into a Scenario value and puts it onto a CameraSimulator. parseScenario
 * feeds each line to a LineParser, which looks up the line's first word in a table of member
 * handlers. Each handler checks its arguments and writes into the one Scenario it holds by
 * reference, and the first failing line stops the whole parse with that handler's message.
 * Document sources are resolved while parsing: built-in names call a generator from a fixed table,
 * and other sources are read from a file or taken inline. applyScenario then passes credentials,
 * answers and the long-poll script to the simulator, leaving ports, timed actions and duration to
 * the caller.
 */
#include "camera_sim_scenario.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <sstream>

#include "camera_sim_documents.h"
#include "camera_sim_text.h"

namespace camsim {

namespace {

using Generator = std::function<std::string()>;

const char* const kBuiltinPrefix = "builtin:";
const char* const kFilePrefix = "file:";
const char* const kTextPrefix = "text:";
constexpr int kMaxPort = 65535;
constexpr int kMinStatus = 100; //< The HTTP status codes: three digits, 1xx to 5xx.
constexpr int kMaxStatus = 599;

/** The whole content of a file; false with the reason (a folder, no permission, ...). */
bool readWholeFile(const std::string& path, std::string* text, std::string* error)
{
    // Opened in binary mode so the bytes come back unchanged, including the CR of CRLF lines,
    // which parseScenario strips itself.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
    {
        *error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    text->clear();
    char buffer[4096];
    // Reads 4096-byte blocks until fread returns 0, which happens both at end of file and on a
    // read error; ferror below tells the two apart.
    for (size_t read; (read = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
        text->append(buffer, read);
    // A folder opens, but reading it fails.
    const bool failed = std::ferror(file) != 0;
    // errno is saved before fclose, which may change it, so the message names the read error and
    // not a later one.
    const int readErrno = errno;
    std::fclose(file);
    if (failed)
        *error = "cannot read '" + path + "': " + std::strerror(readErrno);
    return !failed;
}

// All four alarm elements on channel 1, all on or all off, for the alarm-on and alarm-off
// built-ins.
std::vector<documents::AlarmState> allAlarms(bool active)
{
    std::vector<documents::AlarmState> alarms;
    for (const char* element: {"tripwireAlarm", "perimeterAlarm", "vfdAlarm", "vfdmatchAlarm"})
        alarms.push_back({element, 1, active});
    return alarms;
}

std::vector<documents::RuleLine> sampleRuleLines()
{
    std::vector<documents::RuleLine> lines;
    for (const documents::Line& line: documents::sampleLines())
        lines.push_back({line.start, line.end, line.direction == "rightortop" ? 3 : 2});
    return lines;
}

const std::vector<std::pair<std::string, Generator>>& builtins()
{
    using namespace documents;
    // Built once on the first call; this order is the order builtinDocumentNames() lists. Each
    // entry is a generator, so the text is made at the moment of the call, and the Header() and
    // FaceMatch() defaults carry time 0, which the documents header reads as now.
    static const std::vector<std::pair<std::string, Generator>> kBuiltins = {
        {"tripwire-config", [] { return tripwireConfig(sampleLines()); }},
        {"perimeter-config", [] { return perimeterConfig(sampleRegions()); }},
        {"vfd-config", [] { return vfdConfig(); }},
        {"target-list", [] { return targetList(Header(), sampleTargets()); }},
        {"target-list-image",
            [] {
                std::vector<Target> targets = sampleTargets();
                // Only the first sample target carries its type inside a 1024-byte
                // targetImageData; the other targets stay as in target-list.
                targets[0].typeInImageData = true;
                targets[0].imageBytes = 1024;
                return targetList(Header(), targets);
            }},
        {"face-detection", [] { return faceDetection(Header(), {Face()}); }},
        {"face-match", [] { return faceMatch(Header(), FaceMatch()); }},
        {"alarm-on", [] { return alarmStatus(allAlarms(true)); }},
        {"alarm-off", [] { return alarmStatus(allAlarms(false)); }},
        {"rule-change", [] { return ruleChange(1, sampleRegions(), sampleRuleLines()); }},
        {"vfd-rule", [] { return vfdRuleChange(1, VfdSettings().region); }},
        {"server-address",
            [] { return subscriptionAddress("http://127.0.0.1:8000/Subscription/1"); }},
    };
    return kBuiltins;
}

const Generator* findBuiltin(const std::string& name)
{
    // The returned pointer points into the static table, so it stays valid for the program's life.
    for (const auto& builtin: builtins())
    {
        if (builtin.first == name)
            return &builtin.second;
    }
    return nullptr;
}

/** "\n", "\r", "\t" and "\\" in inline text. */
std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // A backslash that is the last character has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size())
        {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
    }
    return out;
}

bool toInt(const std::string& text, int min, int max, int* value)
{
    try
    {
        size_t used = 0;
        // stoll skips leading blanks and accepts a sign; used must reach the end, so "12a" or "12
        // " fail, while "080" gives 80. Empty or non-numeric text and values beyond long long
        // throw and return false.
        const long long number = std::stoll(text, &used);
        if (used != text.size() || number < min || number > max)
            return false;
        *value = static_cast<int>(number);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

/** Parses one scenario line; every failure leaves a message in m_error. */
class LineParser
{
public:
    // The parser keeps a reference to *scenario, so that Scenario must outlive it.
    LineParser(const std::string& baseDir, Scenario* scenario):
        m_baseDir(baseDir), m_scenario(*scenario)
    {
    }

    bool parse(const std::string& line)
    {
        std::istringstream words(line);
        std::string directive;
        words >> directive;
        // A blank line, or one whose first word starts with '#', is skipped; a '#' later in a line
        // is not a comment.
        if (directive.empty() || directive[0] == '#')
            return true;
        std::string rest;
        std::getline(words, rest);
        // Leading blanks are cut from the arguments but trailing ones are kept, so exact-match
        // directives such as framing or end fail on a trailing blank.
        rest.erase(0, rest.find_first_not_of(" \t"));
        const auto handler = handlers().find(directive);
        if (handler == handlers().end())
            return fail("unknown directive '" + directive + "'");
        // Calls the found handler through its member-function pointer on this parser.
        return (this->*handler->second)(rest);
    }

    const std::string& error() const { return m_error; }

private:
    using Handler = bool (LineParser::*)(const std::string&);

public:
    // Public so scenarioDirectives() can list the names; std::map keeps them in alphabetical
    // order, which makes that list stable.
    static const std::map<std::string, Handler>& handlers()
    {
        static const std::map<std::string, Handler> kHandlers = {
            {"http-port", &LineParser::httpPort},
            {"long-poll-port", &LineParser::longPollPort},
            {"credentials", &LineParser::credentials},
            {"answer", &LineParser::answer},
            {"stream-status", &LineParser::streamStatus},
            {"framing", &LineParser::framing},
            {"push", &LineParser::push},
            {"repeat", &LineParser::repeat},
            {"end", &LineParser::end},
            {"refuse-after", &LineParser::refuseAfter},
            {"accept-after", &LineParser::acceptAfter},
            {"close-after", &LineParser::closeAfter},
            {"duration", &LineParser::duration},
        };
        return kHandlers;
    }

private:
    bool fail(const std::string& message)
    {
        m_error = message;
        return false;
    }

    static std::vector<std::string> split(const std::string& text)
    {
        std::istringstream stream(text);
        std::vector<std::string> words;
        for (std::string word; stream >> word;)
            words.push_back(word);
        return words;
    }

    bool port(const std::string& rest, int* value)
    {
        // fail() runs only when toInt fails, and it returns false, so the result is false with the
        // message set.
        return toInt(rest, 0, kMaxPort, value) || fail("a port from 0 to 65535 expected");
    }

    bool httpPort(const std::string& rest) { return port(rest, &m_scenario.httpPort); }
    bool longPollPort(const std::string& rest) { return port(rest, &m_scenario.longPollPort); }

    bool credentials(const std::string& rest)
    {
        const std::vector<std::string> words = split(rest);
        // One or two words; a missing password becomes the empty string, and any valid credentials
        // line turns authentication on.
        if (words.empty() || words.size() > 2)
            return fail("credentials LOGIN [PASSWORD] expected");
        m_scenario.authenticate = true;
        m_scenario.login = words[0];
        m_scenario.password = words.size() == 2 ? words[1] : "";
        return true;
    }

    /** A document source: builtin:NAME, file:PATH, text:TEXT, empty, or a file path. */
    bool source(const std::string& text, std::string* data, Generator* generator)
    {
        // The checks run in this order: text: first, so inline text that starts like another
        // prefix stays text; then the word empty; then builtin:; anything else is a file.
        if (startsWith(text, kTextPrefix))
        {
            *data = unescape(text.substr(std::string(kTextPrefix).size()));
            return true;
        }
        if (text == "empty")
        {
            data->clear();
            return true;
        }
        if (startsWith(text, kBuiltinPrefix))
        {
            const Generator* builtin = findBuiltin(text.substr(std::string(kBuiltinPrefix).size()));
            if (!builtin)
                return fail("unknown built-in document '" + text + "'");
            *data = (*builtin)();
            if (generator)
                *generator = *builtin;
            return true;
        }
        const std::string name =
            startsWith(text, kFilePrefix) ? text.substr(std::string(kFilePrefix).size()) : text;
        // Absolute paths are used as given and relative ones are joined to the scenario's folder:
        // base "conf" and "file:a.xml" read "conf/a.xml".
        const std::string path = name.empty() || name[0] == '/' ? name : m_baseDir + "/" + name;
        std::string error;
        return readWholeFile(path, data, &error) || fail(error);
    }

    // answer PATH SOURCE [status N] [delay MS] [type CONTENT-TYPE] [endless]; SOURCE "default"
    // restores the simulator's own answer.
    bool answer(const std::string& rest)
    {
        static const char kUsage[] =
            "answer PATH SOURCE [status N] [delay MS] [type TYPE] [endless] expected";
        const std::vector<std::string> words = split(rest);
        // PATH must start with '/'; fewer than two words fails with the usage text.
        if (words.size() < 2 || words[0].empty() || words[0][0] != '/')
            return fail(kUsage);
        Answer answer;
        // default needs no source; it only removes an earlier answer for the same path below.
        bool useDefault = words[1] == "default";
        if (!useDefault && !source(words[1], &answer.body, nullptr))
            return false;
        // Options come as key/value pairs, so i steps by 2; endless is a lone word and steps i
        // back one. Example: "/X a.xml status 404 endless delay 50" reads status at words 2-3,
        // endless at 4 and delay at 5-6.
        for (size_t i = 2; i < words.size(); i += 2)
        {
            const std::string& key = words[i];
            if (key == "endless")
            {
                answer.endless = true;
                --i; //< A word without a value.
                continue;
            }
            if (i + 1 == words.size())
                return fail(kUsage);
            const std::string& value = words[i + 1];
            if (key == "status")
            {
                if (toInt(value, kMinStatus, kMaxStatus, &answer.status))
                    continue;
                return fail("a status from 100 to 599 expected, not '" + value + "'");
            }
            // A delay that is not a number from 0 to INT32_MAX is not reported on its own; it
            // falls through to the "bad answer option" message.
            if (key == "delay" && toInt(value, 0, INT32_MAX, &answer.delayMs))
                continue;
            if (key == "type")
            {
                answer.contentType = value;
                continue;
            }
            return fail("bad answer option '" + key + " " + value + "'");
        }
        // Checked after the loop, so an unknown option after default is reported as that option
        // first.
        if (useDefault && words.size() > 2)
            return fail("'default' takes no options");
        if (answer.endless && answer.body.empty())
            return fail("an endless answer needs a SOURCE that is not empty");
        auto& answers = m_scenario.answers;
        // Earlier answers for the same PATH are removed first, so the last line for a path wins,
        // and default leaves none.
        answers.erase(std::remove_if(answers.begin(), answers.end(),
                          [&](const auto& entry) { return entry.first == words[0]; }),
            answers.end());
        if (!useDefault)
            answers.emplace_back(words[0], answer);
        return true;
    }

    bool streamStatus(const std::string& rest)
    {
        return toInt(rest, kMinStatus, kMaxStatus, &m_scenario.script.status)
            || fail("a status from 100 to 599 expected");
    }

    /** One of a few words, each standing for a value. */
    template<typename T>
    bool choice(const std::string& rest,
        std::initializer_list<std::pair<const char*, T>> words, T* value, const char* usage)
    {
        // Compares the whole argument text, so case and trailing blanks matter.
        for (const auto& word: words)
        {
            if (rest == word.first)
            {
                *value = word.second;
                return true;
            }
        }
        return fail(usage);
    }

    bool framing(const std::string& rest)
    {
        return choice(rest,
            {{"close", StreamFraming::CloseDelimited}, {"chunked", StreamFraming::Chunked}},
            &m_scenario.script.framing, "framing close|chunked expected");
    }

    // push DELAY_MS SOURCE [split BYTES]; text:... takes the rest of the line.
    bool push(const std::string& rest)
    {
        // The delay ends at the first blank and the source starts at the next non-blank, so a
        // text: source keeps its inner blanks.
        const size_t blank = rest.find_first_of(" \t");
        int delayMs = 0;
        if (blank == std::string::npos || !toInt(rest.substr(0, blank), 0, INT32_MAX, &delayMs))
            return fail("push DELAY_MS SOURCE [split BYTES] expected");
        std::string what = rest.substr(rest.find_first_not_of(" \t", blank));
        int splitBytes = 0;
        // text: takes the rest of the line and never has a split option; any other source is one
        // word, or one word plus split BYTES with BYTES at least 1.
        if (!startsWith(what, kTextPrefix))
        {
            const std::vector<std::string> words = split(what);
            if (words.size() == 3 && words[1] == "split" && toInt(words[2], 1, INT32_MAX, &splitBytes))
                what = words[0];
            else if (words.size() != 1)
                return fail("push DELAY_MS SOURCE [split BYTES] expected");
        }
        std::string data;
        Generator generator;
        if (!source(what, &data, &generator))
            return false;
        std::vector<Piece>& pieces = m_scenario.script.pieces;
        if (splitBytes == 0)
        {
            // A built-in document is made when it is written, with the time of then.
            pieces.push_back({data, delayMs, generator});
            return true;
        }
        // Split pieces are fixed text without a generator, so a split built-in keeps the time of
        // parsing. Only the first piece waits DELAY_MS: 10 bytes split 4 give pieces of 4, 4 and 2
        // bytes with delays D, 0 and 0. An empty source adds no piece.
        for (size_t offset = 0; offset < data.size(); offset += static_cast<size_t>(splitBytes))
        {
            pieces.push_back({data.substr(offset, static_cast<size_t>(splitBytes)),
                offset == 0 ? delayMs : 0});
        }
        return true;
    }

    bool repeat(const std::string& rest)
    {
        // A repeat without any push is rejected by parseScenario once all lines are read.
        m_scenario.script.repeat = true;
        return rest.empty() || fail("repeat takes nothing");
    }

    bool end(const std::string& rest)
    {
        return choice(rest,
            {{"keep-open", StreamEnd::KeepOpenSilent}, {"close", StreamEnd::Close}},
            &m_scenario.script.end, "end keep-open|close expected");
    }

    bool timed(const std::string& rest, TimedAction::Kind kind)
    {
        int seconds = 0;
        // The bound INT32_MAX / 1000, which is 2147483, keeps seconds * 1000 within int.
        if (!toInt(rest, 0, INT32_MAX / 1000, &seconds))
            return fail("a number of seconds expected");
        m_scenario.actions.push_back({seconds * 1000, kind});
        // stable_sort keeps actions with the same time in file order, and serve() runs them in
        // that order.
        std::stable_sort(m_scenario.actions.begin(), m_scenario.actions.end(),
            [](const TimedAction& a, const TimedAction& b) { return a.atMs < b.atMs; });
        return true;
    }

    bool refuseAfter(const std::string& rest) { return timed(rest, TimedAction::Kind::Refuse); }
    bool acceptAfter(const std::string& rest) { return timed(rest, TimedAction::Kind::Accept); }

    bool closeAfter(const std::string& rest)
    {
        return timed(rest, TimedAction::Kind::CloseLongConnections);
    }

    bool duration(const std::string& rest)
    {
        return toInt(rest, 0, INT32_MAX, &m_scenario.durationSec)
            || fail("a number of seconds expected");
    }

    const std::string m_baseDir;
    Scenario& m_scenario;
    std::string m_error;
};

} // namespace

bool parseScenario(
    const std::string& text, const std::string& baseDir, Scenario* scenario, std::string* error)
{
    *scenario = Scenario();
    LineParser parser(baseDir, scenario);
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);)
    {
        ++number;
        // Removes the CR of CRLF files, which std::getline keeps.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!parser.parse(line))
        {
            *error = "line " + std::to_string(number) + ": " + parser.error();
            return false;
        }
    }
    // Checked after all lines, since push and repeat may come in any order.
    if (scenario->script.repeat && scenario->script.pieces.empty())
    {
        *error = "repeat needs at least one push";
        return false;
    }
    return true;
}

bool loadScenario(const std::string& path, Scenario* scenario, std::string* error)
{
    std::string text;
    if (!readWholeFile(path, &text, error))
    {
        *error = "scenario: " + *error;
        return false;
    }
    const size_t slash = path.rfind('/');
    // The scenario file's folder: "a.txt" gives ".", "conf/a.txt" gives "conf", and "/a.txt" gives
    // an empty prefix that becomes "/".
    const std::string baseDir = slash == std::string::npos ? "." : path.substr(0, slash);
    if (!parseScenario(text, baseDir.empty() ? "/" : baseDir, scenario, error))
    {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

// Ports, timed actions and duration are not used here; main passes the ports to start() and runs
// the actions in serve().
void applyScenario(const Scenario& scenario, CameraSimulator* simulator)
{
    if (scenario.authenticate)
        simulator->setCredentials(scenario.login, scenario.password);
    for (const auto& answer: scenario.answers)
        simulator->setAnswer(answer.first, answer.second);
    simulator->setLongPollScript(scenario.script);
}

std::vector<std::string> scenarioDirectives()
{
    std::vector<std::string> names;
    for (const auto& handler: LineParser::handlers())
        names.push_back(handler.first);
    return names;
}

const char* const kScenarioHelp =
    "Scenario file: one directive per line; blank lines and lines starting with # are ignored.\n"
    "  http-port N, long-poll-port N   ports (0: a free one)\n"
    "  credentials LOGIN [PASSWORD]    Basic authentication; other credentials get 401\n"
    "  answer PATH SOURCE [status N] [delay MS] [type CONTENT-TYPE] [endless]\n"
    "                                  the answer to PATH/<any channel>, status 100 to 599;\n"
    "                                  SOURCE default restores the built-in answer; endless\n"
    "                                  writes SOURCE again and again, the body never ends\n"
    "  stream-status N                 status of the /SetSubscribe answer (default 200)\n"
    "  framing close|chunked           close-delimited (default) or chunked long answer\n"
    "  push DELAY_MS SOURCE [split BYTES]\n"
    "                                  a piece of every long connection, DELAY_MS after the\n"
    "                                  previous one; split writes it in pieces of BYTES\n"
    "  repeat                          play the pushes again and again\n"
    "  end keep-open|close             after the pushes: stay open and silent (default), close\n"
    "  refuse-after S, accept-after S  close the listeners S seconds after the start, reopen\n"
    "  close-after S                   end the open long connections S seconds after the start\n"
    "  duration S                      stop after S seconds (0: until a signal)\n"
    "SOURCE: builtin:NAME, file:PATH or a plain path (relative to the scenario file),\n"
    "text:... (the rest of the line, with \\n \\r \\t \\\\ escapes) or empty.\n";

// Calls the generator on each call, so documents with a time stamp get the time of this call.
bool builtinDocument(const std::string& name, std::string* text)
{
    const Generator* builtin = findBuiltin(name);
    if (builtin)
        *text = (*builtin)();
    return builtin != nullptr;
}

std::vector<std::string> builtinDocumentNames()
{
    std::vector<std::string> names;
    for (const auto& builtin: builtins())
        names.push_back(builtin.first);
    return names;
}

} // namespace camsim
