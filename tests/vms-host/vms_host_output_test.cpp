// vms-host's readable form (--pretty): its key, whole track ids, the active mark, and that the
// JSON lines stay records only.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_output.h"

namespace vmshost {
namespace {

/** What an output writes to its file while `use` runs. */
std::string writtenBy(bool pretty, const std::function<void(Output&)>& use)
{
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    {
        const std::unique_ptr<Output> output =
            pretty ? makePrettyOutput(file) : makeJsonLinesOutput(file);
        use(*output);
    }
    std::fclose(file);
    const std::string text(buffer, size);
    std::free(buffer);
    return text;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

Json faceItem(const std::string& trackId)
{
    return {{"typeId", "zok.base.Face"}, {"trackId", trackId},
        {"box", {{"x", 0.25}, {"y", 0.5}, {"width", 0.125}, {"height", 1}}},
        {"confidence", 1}, {"attributes", Json::array()}};
}

TEST(VmsHostPrettyOutput, OpensWithTheKeyToItsNotation)
{
    const std::vector<std::string> lines =
        linesOf(writtenBy(true, [](Output& output) { output.writeOpening(); }));
    ASSERT_FALSE(lines.empty());
    std::string key;
    for (const std::string& line: lines)
    {
        EXPECT_EQ(line.rfind("# ", 0), 0u) << "a key line is marked: " << line;
        key += line + "\n";
    }
    for (const char* notation: {"(x,y wxh)", "fractions of the frame", "TRACK-ID", "track id",
             "* marks an active event"})
    {
        EXPECT_NE(key.find(notation), std::string::npos) << "the key explains " << notation;
    }
}

TEST(VmsHostPrettyOutput, JsonLinesHaveNoOpening)
{
    EXPECT_EQ(writtenBy(false, [](Output& output) { output.writeOpening(); }), "");
}

TEST(VmsHostPrettyOutput, PrintsWholeTrackIdsSoThatTracksStayApart)
{
    // Two face tracks whose ids differ only in their middle segments (the person), not at
    // their end (the time bucket).
    const std::string first = "001a2b3c-4d5e-0000-0007-0101c91b8c00";
    const std::string second = "001a2b3c-4d5e-0000-000c-0201c91b8c00";
    const Json record = {{"kind", "objects"}, {"device", "door"}, {"timestampUs", 1},
        {"items", {faceItem(first), faceItem(second)}}};
    const std::string text = writtenBy(true, [&](Output& output) { output.write(record); });
    EXPECT_NE(text.find(" door objects: Face " + first + " (0.25,0.50 0.12x1.00); Face "
                  + second + " (0.25,0.50 0.12x1.00)\n"),
        std::string::npos)
        << text;
}

TEST(VmsHostPrettyOutput, MarksActiveEventsWithAStar)
{
    const Json record = {{"kind", "events"}, {"device", "door"}, {"timestampUs", 1},
        {"items",
            {{{"typeId", "a"}, {"description", "Line Crossing started"}, {"isActive", true}},
                {{"typeId", "b"}, {"description", "Perimeter Intrusion stopped"},
                    {"isActive", false}}}}};
    const std::string text = writtenBy(true, [&](Output& output) { output.write(record); });
    EXPECT_NE(text.find(" door events: *Line Crossing started, Perimeter Intrusion stopped\n"),
        std::string::npos)
        << text;
}

TEST(VmsHostPrettyOutput, NoticesAreLinesOfTheReadableForm)
{
    const std::string text = writtenBy(
        true, [](Output& output) { output.notice("door", "no metadata 10 s after its start"); });
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), 1u) << text;
    EXPECT_NE(lines[0].find(" door no metadata 10 s after its start"), std::string::npos)
        << lines[0];
}

} // namespace
} // namespace vmshost
