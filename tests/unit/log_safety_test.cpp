// What log lines must never carry: a password of the device URL, or a line end that a camera
// put into its text to forge the next line.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Integration/device_agent.h"
#include "Network/netUtils.h"
#include "Network/subscriber.h"
#include "device_agent_host.h"
#include "device_agent_test_access.h"
#include "log.h"
#include "test_support.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
using namespace std::string_literals;

namespace {

TEST(EscapeForLog, EscapesControlCharactersButTheTab)
{
    const struct
    {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"plain text", "http://10.0.0.1:8080/sub", "http://10.0.0.1:8080/sub"},
        {"line feed", "a\nb", "a\\nb"},
        {"carriage return and line feed", "a\r\nb", "a\\r\\nb"},
        {"tab stays", "a\tb", "a\tb"},
        {"NUL", "a\0b"s, "a\\x00b"},
        {"escape and unit separator", "\x1b[2J\x1f", "\\x1b[2J\\x1f"},
        {"vertical tab and form feed", "\v\f", "\\x0b\\x0c"},
        {"DEL", "a\x7f" "b", "a\\x7fb"},
        // The emoji holds a 9F byte, though not after C2.
        {"UTF-8 stays", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
            "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"first and last C1 control", "\xC2\x80|\xC2\x9F", "\\u0080|\\u009f"},
        {"C1 CSI", "\xC2\x9B" "2J", "\\u009b2J"},
        {"NEL between letters", "a\xC2\x85" "b", "a\\u0085b"},
        {"C2 before and after the C1 range stays", "\xC2\x7F\xC2\xA0", "\xC2\\x7f\xC2\xA0"},
        {"lone C2 at the end stays", "a\xC2", "a\xC2"},
        {"C1 byte without its lead stays", "\x9B[2J", "\x9B[2J"},
        {"C2 C2 9B: the second pair is the control", "\xC2\xC2\x9B", "\xC2\\u009b"},
        {"backslashes stay", "a\\nb\\", "a\\nb\\"},
    };
    for (const auto& c: cases)
        EXPECT_EQ(c.expected, Vigrel::escapeForLog(c.text)) << "case: " << c.name;

    // No control character of any kind is left, whatever byte or C1 pair is escaped.
    const auto isControl = [](const std::string& text, size_t i)
        {
            const auto byte = static_cast<unsigned char>(text[i]);
            const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            return (byte < 0x20 && byte != '\t') || byte == 0x7F
                || (byte == 0xC2 && next >= 0x80 && next <= 0x9F);
        };
    std::vector<std::string> inputs;
    for (int byte = 0; byte < 0x100; ++byte)
        inputs.push_back(std::string(1, static_cast<char>(byte)));
    for (int second = 0x80; second <= 0x9F; ++second)
        inputs.push_back(std::string("\xC2") + static_cast<char>(second));
    for (const std::string& input: inputs)
    {
        const std::string escaped = Vigrel::escapeForLog(input);
        for (size_t i = 0; i < escaped.size(); ++i)
        {
            // The output is not printed: it would be the control sent to the terminal.
            EXPECT_FALSE(isControl(escaped, i)) << "input of " << input.size() << " bytes, "
                << std::hex << static_cast<int>(static_cast<unsigned char>(input.back()))
                << ", a control at " << std::dec << i;
        }
    }
}

TEST(SecretsInLogLines, NeitherTheSubscriberNorTheDeviceAgentLogsThePassword)
{
    const struct
    {
        const char* name;
        std::string url;
        std::string secret;
    } cases[] = {
        {"plain", "http://admin:hunter2@192.0.2.9/", "hunter2"},
        {"#", "http://admin:pa#ss@192.0.2.9/", "pa#ss"},
        {"?", "http://admin:pa?ss@192.0.2.9:81/", "pa?ss"},
        {"/", "http://admin:pa/ss@192.0.2.9/onvif", "pa/ss"},
        {"every separator", "http://admin:p:a@s#s?/x@192.0.2.9:8080/path", "p:a@s#s?/x"},
        {"no scheme", "admin:pa/ss@192.0.2.9", "pa/ss"},
        {"no scheme, :// in the password", "admin:pa://ss@192.0.2.9", "pa://ss"},
    };
    for (const bool diagnostics: {false, true})
    {
        test::ScopedEnableOutput output(diagnostics);
        for (const auto& c: cases)
        {
            test::LogCapture log;
            {
                auto subscriber = std::make_shared<Vigrel::Subscriber>();
                subscriber->init("device-1", c.url, 0, "admin", c.secret);
            }
            {
                const auto agent = test::makeAgent(
                    test::deviceInfo(c.url, 0, "admin", c.secret).get(), nullptr);
            }
            int urlLines = 0;
            for (const auto& message: log.messages())
            {
                urlLines += message.rfind("Device URL: ", 0) == 0
                    || message.rfind("DeviceAgent created for device[", 0) == 0;
            }
            EXPECT_EQ(2, urlLines) << "case: " << c.name;
            EXPECT_EQ(std::string::npos, log.text().find(c.secret))
                << "case: " << c.name << ", log:\n" << log.text();
        }
    }
}

// Camera text on one line.

TEST(CameraTextInLogLines, ParserFailureLinesStayOneLineEach)
{
    const std::string forged = "[netUtils] [netUtils] [2024-01-01 00:00:00.000] forged";
    // A processing instruction inside the root: the library quotes it in its error text.
    const std::string document =
        "<config>\r\n<alarmStatusInfo/>\n<?pi\n" + forged + "?>\n</config>";

    for (const bool diagnostics: {false, true})
    {
        test::ScopedEnableOutput output(diagnostics);
        test::LogCapture log;
        AlarmStatus status;
        EXPECT_FALSE(netUtils::parseAlarmStatus(1, document, status));

        const auto lines = log.lines();
        ASSERT_EQ(diagnostics ? 2u : 1u, lines.size()) << log.text();
        const auto messages = log.messages();
        EXPECT_EQ(0u, messages[0].rfind("Failed to parse XML data: ", 0)) << messages[0];
        EXPECT_NE(std::string::npos, messages[0].find("pi\\n" + forged)) << messages[0];
        if (diagnostics)
        {
            EXPECT_EQ("XML data: <config>\\r\\n<alarmStatusInfo/>\\n<?pi\\n" + forged
                + "?>\\n</config>", messages[1]);
        }
    }
}

TEST(CameraTextInLogLines, DeviceAgentDumpLineKeepsOnlyItsOwnLineFeed)
{
    test::ScopedEnableOutput output(true);
    test::LogCapture log;
    const auto handler = nx::sdk::makePtr<test::RecordingHandler>();
    const auto agent = test::makeAgent(test::deviceInfo("http://10.0.0.3").get(), handler.get());

    PEAResult result;
    result.xml = "<config>\n<smartType>PEA</smartType>\r\n<x>\x01</x>\n</config>";
    TrajectoryResult target;
    target.targetType = "truck";
    result.targets = {target};
    log.clear();
    Vigrel::DeviceAgentTestAccess::targets(*agent, result);

    const auto lines = log.lines();
    ASSERT_EQ(2u, lines.size()) << log.text();
    EXPECT_EQ("xml: 1 target of an unknown kind", log.messages().at(0));
    EXPECT_EQ("<config>\\n<smartType>PEA</smartType>\\r\\n<x>\\x01</x>\\n</config>", lines[1]);
    EXPECT_EQ(1u, handler->packets().size()) << "the record itself is unchanged";
}

} // namespace
