// A child that a test starts ends with the test process, however that ends.

#include <sys/prctl.h>

#include <climits>
#include <cstdlib>

#include <gtest/gtest.h>

#include "e2e_process.h"
#include "test_support.h"

namespace e2e {
namespace {

constexpr std::chrono::seconds kTimeout{60};
constexpr const char* kTestName = "ChildProcessTest.EndsWhenTheTestProcessIsKilled";
constexpr const char* kHelperDirVariable = "QARC_E2E_HELPER_DIR";
constexpr const char* kHostPidMark = "vms-host pid ";

std::string thisProgram()
{
    char path[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
    return size > 0 ? std::string(path, static_cast<size_t>(size)) : std::string();
}

/** What the test does when it runs again as the process that gets killed. */
void startVmsHostAndWaitToBeKilled(const char* dir)
{
    ChildProcess host({vmsHostPath(), "--plugin", pluginPath(), "--home", pluginHome(), "--url",
            "http://127.0.0.1:9", "--duration", "0"},
        std::string(dir) + "/host.out", std::string(dir) + "/host.err");
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(waitForLine(std::string(dir) + "/host.out", "\"manifest\"", kTimeout));
    std::printf("%s%d\n", kHostPidMark, static_cast<int>(host.pid()));
    std::fflush(stdout);
    // Killed here; were it not, the test below fails on its own time-out.
    std::this_thread::sleep_for(2 * kTimeout);
}

} // namespace

TEST(ChildProcessTest, EndsWhenTheTestProcessIsKilled)
{
    if (const char* helperDir = std::getenv(kHelperDirVariable))
    {
        startVmsHostAndWaitToBeKilled(helperDir);
        return;
    }
    // The orphaned vms-host comes to this process, which can then tell how it ended.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    test::TempDir dir;
    ChildProcess helper({thisProgram(), std::string("--gtest_filter=") + kTestName},
        dir.file("helper.out"), dir.file("helper.err"),
        {std::string(kHelperDirVariable) + "=" + dir.path()});
    ASSERT_TRUE(helper.started());
    const std::optional<std::string> line =
        waitForLine(dir.file("helper.out"), kHostPidMark, kTimeout);
    ASSERT_TRUE(line) << readFile(dir.file("helper.out")) << readFile(dir.file("helper.err"));
    const pid_t host = static_cast<pid_t>(std::atoi(line->c_str() + std::strlen(kHostPidMark)));
    ASSERT_GT(host, 0);

    helper.signal(SIGKILL);
    ASSERT_EQ(helper.waitForExit(kTimeout), std::optional<int>(128 + SIGKILL));

    int status = 0;
    const bool ended = pollUntil(
        [&]() { return waitpid(host, &status, WNOHANG) == host; }, kTimeout);
    if (!ended)
    {
        kill(host, SIGKILL);
        waitpid(host, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "vms-host still ran after the test process that started it was killed";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

} // namespace e2e
