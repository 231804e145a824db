#pragma once

// What the end-to-end tests share: vms-host as a child process with its output in files, the
// JSON lines it wrote, and the paths of the built tools (compile definitions of tests/e2e.cmake).

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace e2e {

using Json = nlohmann::json;

constexpr std::chrono::milliseconds kPoll{100};

inline std::string vmsHostPath() { return QARC_E2E_VMS_HOST; }
inline std::string pluginPath() { return QARC_E2E_PLUGIN; }
inline std::string pluginHome() { return QARC_E2E_PLUGIN_HOME; }
/** A shared library that is no plugin. */
inline std::string foreignLibrary() { return QARC_E2E_FOREIGN_LIBRARY; }

inline std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

/** The complete lines of a text (a last line without its line feed is still being written). */
inline std::vector<std::string> completeLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start))
    {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

/**
 * A child process whose standard output and error go to files; killed if still running. It also
 * ends when this process ends in any way, SIGKILL included (the kernel's parent-death signal), so
 * that an aborted test leaves no vms-host running. That signal follows the thread that started
 * the child: start it on a thread that outlives it (a test's own).
 */
class ChildProcess
{
public:
    /**
     * `environment` entries ("NAME=VALUE") replace or add to this process's environment; the
     * child starts in `workingDir` when it is not empty.
     */
    ChildProcess(const std::vector<std::string>& arguments, const std::string& outPath,
        const std::string& errPath, const std::vector<std::string>& environment = {},
        const std::string& workingDir = "")
    {
        std::vector<std::string> variables = mergedEnvironment(environment);
        std::vector<std::string> argumentCopy = arguments;
        std::vector<char*> argv = pointers(argumentCopy);
        std::vector<char*> envp = pointers(variables);

        // The child reports a failed exec through this pipe; a successful one closes it.
        int execFailure[2];
        if (pipe2(execFailure, O_CLOEXEC) != 0)
            return;
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0)
        {
            runChild(argv.data(), envp.data(), outPath.c_str(), errPath.c_str(),
                workingDir.empty() ? nullptr : workingDir.c_str(), parent, execFailure[1]);
        }
        close(execFailure[1]);
        if (m_pid > 0)
        {
            int childErrno = 0;
            ssize_t got = 0;
            do
                got = read(execFailure[0], &childErrno, sizeof childErrno);
            while (got < 0 && errno == EINTR);
            if (got > 0) //< The program did not start: the child has ended.
            {
                waitpid(m_pid, nullptr, 0);
                m_pid = -1;
            }
        }
        close(execFailure[0]);
    }

    ~ChildProcess()
    {
        if (m_pid > 0 && !m_exitCode)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    void signal(int number) const { kill(m_pid, number); }

    /** The exit code (128 + the signal for a killed child), or none while it still runs. */
    std::optional<int> waitForExit(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_exitCode && m_pid > 0)
        {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else if (std::chrono::steady_clock::now() >= deadline)
                break;
            else
                std::this_thread::sleep_for(kPoll);
        }
        return m_exitCode;
    }

private:
    /**
     * In the forked child of a process with threads: only async-signal-safe calls until the
     * program runs. Never returns.
     */
    [[noreturn]] static void runChild(char* const* argv, char* const* envp, const char* outPath,
        const char* errPath, const char* workingDir, pid_t parent, int execFailure)
    {
        // Ends with this process; a parent already gone before the signal was asked for counts.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        const bool ready = redirect(STDIN_FILENO, "/dev/null", O_RDONLY)
            && redirect(STDOUT_FILENO, outPath, O_WRONLY | O_CREAT | O_TRUNC)
            && redirect(STDERR_FILENO, errPath, O_WRONLY | O_CREAT | O_TRUNC)
            && (!workingDir || chdir(workingDir) == 0);
        sigset_t none;
        sigemptyset(&none);
        if (ready && sigprocmask(SIG_SETMASK, &none, nullptr) == 0)
            execve(argv[0], argv, envp);
        const int error = errno;
        (void) !write(execFailure, &error, sizeof error);
        _exit(127);
    }

    static bool redirect(int descriptor, const char* path, int flags)
    {
        const int opened = open(path, flags, 0644);
        if (opened < 0)
            return false;
        const bool moved = opened == descriptor || dup2(opened, descriptor) == descriptor;
        if (opened != descriptor)
            close(opened);
        return moved;
    }

    static std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides)
    {
        std::vector<std::string> variables;
        for (char** entry = environ; *entry; ++entry)
        {
            const std::string variable = *entry;
            const std::string name = variable.substr(0, variable.find('='));
            bool replaced = false;
            for (const std::string& override: overrides)
                replaced = replaced || override.substr(0, override.find('=')) == name;
            if (!replaced)
                variables.push_back(variable);
        }
        variables.insert(variables.end(), overrides.begin(), overrides.end());
        return variables;
    }

    static std::vector<char*> pointers(std::vector<std::string>& texts)
    {
        std::vector<char*> result;
        for (std::string& text: texts)
            result.push_back(text.data());
        result.push_back(nullptr);
        return result;
    }

    pid_t m_pid = -1;
    std::optional<int> m_exitCode;
};

/** The records vms-host wrote so far; a line that is not a JSON object is a null entry. */
inline std::vector<Json> records(const std::string& outPath)
{
    std::vector<Json> result;
    for (const std::string& line: completeLines(readFile(outPath)))
    {
        const Json record = Json::parse(line, nullptr, /*allow_exceptions*/ false);
        result.push_back(record.is_object() ? record : Json());
    }
    return result;
}

/** Polls `condition` until it holds (true) or the time-out has passed (false). */
inline bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
}

/** Waits until the records written so far satisfy `complete`; false at the time-out. */
inline bool waitForRecords(const std::string& outPath,
    const std::function<bool(const std::vector<Json>&)>& complete,
    std::chrono::milliseconds timeout)
{
    return pollUntil([&]() { return complete(records(outPath)); }, timeout);
}

/** Waits until a complete line of the file contains `text`; that line, or none at the time-out. */
inline std::optional<std::string> waitForLine(const std::string& path, const std::string& text,
    std::chrono::milliseconds timeout)
{
    std::optional<std::string> found;
    pollUntil(
        [&]()
        {
            for (const std::string& line: completeLines(readFile(path)))
            {
                if (line.find(text) != std::string::npos)
                {
                    found = line;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

/** Waits until a record satisfies `matches`; false at the time-out. */
inline bool waitForRecord(const std::string& outPath,
    const std::function<bool(const Json&)>& matches, std::chrono::milliseconds timeout)
{
    return waitForRecords(outPath,
        [&](const std::vector<Json>& all)
        { return std::any_of(all.begin(), all.end(), matches); },
        timeout);
}

/** The lines of standard error that vms-host itself wrote (the plugin's log lines aside). */
inline std::vector<std::string> hostErrorLines(const std::string& errPath)
{
    std::vector<std::string> lines;
    for (const std::string& line: completeLines(readFile(errPath)))
    {
        if (line.rfind("vms-host: ", 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

inline bool isKind(const Json& record, const char* kind)
{
    return record.is_object() && record.value("kind", "") == kind;
}

} // namespace e2e
