// A camera that goes away: the plugin's diagnostic event reaches vms-host, which still stops
// cleanly on SIGINT. Slow by nature: the camera link reports its fifth failed cycle, after
// back-offs of 2, 4, 8 and 16 seconds.

#include "e2e_fixture.h"

namespace e2e {
namespace {

constexpr std::chrono::seconds kStreamTimeout{20};
constexpr std::chrono::seconds kDiagnosticTimeout{90};
constexpr std::chrono::seconds kExitTimeout{30};

using VmsHostRefusalTest = VmsHostFixture;

TEST_F(VmsHostRefusalTest, ReportsARefusingCameraAndStopsOnSigint)
{
    startCamera(kLoopScenario);
    auto host = runHost({"--url", cameraUrl(), "--duration", "0"});
    ASSERT_TRUE(waitForRecord(
        out(), [](const Json& record) { return isKind(record, "objects"); }, kStreamTimeout))
        << transcript();

    m_camera.setRefuseConnections(true);
    ASSERT_TRUE(waitForRecord(
        out(), [](const Json& record) { return isKind(record, "diagnostic"); },
        kDiagnosticTimeout))
        << transcript();

    host->signal(SIGINT);
    ASSERT_EQ(host->waitForExit(kExitTimeout), std::optional<int>(0)) << transcript();
    const std::vector<Json> lines = records(out());
    const auto diagnostic = std::find_if(lines.begin(), lines.end(),
        [](const Json& record) { return isKind(record, "diagnostic"); });
    ASSERT_NE(diagnostic, lines.end());
    EXPECT_EQ(valueAt(*diagnostic, "/device"), kDeviceId);
    EXPECT_EQ(valueAt(*diagnostic, "/level"), "warning");
    EXPECT_EQ(valueAt(*diagnostic, "/caption"), "127.0.0.1 Subscription Error");
    const std::string description = diagnostic->value("description", "");
    EXPECT_EQ(description.rfind("127.0.0.1", 0), 0u) << description;
    EXPECT_EQ(lines.back(), (Json{{"kind", "stopped"}, {"device", kDeviceId}}));
    EXPECT_TRUE(hostErrorLines(err()).empty()) << transcript();
}

} // namespace
} // namespace e2e
