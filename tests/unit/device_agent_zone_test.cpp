// Zone setting values: initial texts, rebuilding from the camera's configuration records, the
// "ShowZone" choice and what the VMS may read.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Integration/device_agent.h"
#include "device_agent_host.h"
#include "device_agent_test_access.h"
#include "test_support.h"

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
using Vigrel::DeviceAgentTestAccess;

namespace {

// Expected text of a slot straight after construction: only the label and a false "showOnCamera",
// with no figure. The key order and spacing must match the agent's serialised text exactly,
// because every check compares whole strings.
std::string initialValue(const std::string& label)
{
    return R"({"label": ")" + label + R"(", "showOnCamera": false})";
}

// Expected text of line slot n once a tripwire record has arrived. points is already a JSON array
// text, for example "[[0, 0.5], [1, 0.5]]", and direction is the word the agent writes. The label
// here is "Line n", not the "Tripwire n" of the initial text.
std::string lineValue(int n, const std::string& points, const std::string& direction,
    bool visible, const std::string& color = "#ff7f50")
{
    return R"({"figure": {"color": ")" + color + R"(", "direction": ")" + direction
        + R"(", "points": )" + points + R"(, "type": "LineFigure"}, "label": "Line )"
        + std::to_string(n) + R"(", "showOnCamera": )" + (visible ? "true" : "false") + "}";
}

// Expected text of area slot n once a perimeter record has arrived. The default colour is the one
// the agent uses when the region gives none.
std::string areaValue(int n, const std::string& points, bool visible,
    const std::string& color = "#d43334")
{
    return R"({"figure": {"color": ")" + color + R"(", "points": )" + points
        + R"(, "type": "PolygonFigure"}, "label": "Area )" + std::to_string(n)
        + R"(", "showOnCamera": )" + (visible ? "true" : "false") + "}";
}

// Expected face-area text. Its colour and label are fixed, so only the corners and the visibility
// vary.
std::string vfdValue(const std::string& points, bool visible)
{
    return R"({"figure": {"color": "#51d433", "points": )" + points
        + R"(, "type": "BoxFigure"}, "label": "Face Recognition Area", "showOnCamera": )"
        + (visible ? "true" : "false") + "}";
}

// A single horizontal line across the middle of the picture. Coordinates run from 0 to 10000, so
// (0, 5000) to (10000, 5000) is expected as [[0, 0.5], [1, 0.5]]. Direction code 3 is the one the
// direction test expects to read as "right".
TripwireConfig oneLineTripwire(bool enabled, int32_t direction = 3)
{
    TripwireConfig config;
    config.enabled = enabled;
    config.lineCount = 1;
    config.lines[0].id = 1;
    config.lines[0].direction = direction;
    config.lines[0].startPoint = {0, 5000};
    config.lines[0].endPoint = {10000, 5000};
    return config;
}

// A triangle of three points, expected as [[0, 0], [1, 0], [1, 1]] after scaling by 10000.
PerimeterConfig oneRegionPerimeter(bool enabled)
{
    PerimeterConfig config;
    config.enabled = enabled;
    config.regionCount = 1;
    config.regions[0].id = 1;
    config.regions[0].pointCount = 3;
    config.regions[0].points = {{0, 0}, {10000, 0}, {10000, 10000}};
    return config;
}

// Corners (2500, 1000) and (7500, 9000) scale to 0.25/0.1 and 0.75/0.9. The expected text writes
// 0.1 and 0.9 with seventeen significant digits.
SmartVfdConfig vfdConfig(bool enabled)
{
    SmartVfdConfig config;
    config.enabled = enabled;
    config.regionTopLeft = {2500, 1000};
    config.regionBottomRight = {7500, 9000};
    return config;
}

/** "showOnCamera" of every one of the nine values, areas first, as "t"/"f". */
std::string visibilities(const DeviceAgentTestAccess::ZoneValues& values)
{
    std::string flags;
    auto add = [&flags](const std::string& value)
        { flags += value.find(R"("showOnCamera": true)") != std::string::npos ? 't' : 'f'; };
    for (const auto& v: values.areas)
        add(v);
    for (const auto& v: values.lines)
        add(v);
    // The face area comes last, so the result always has nine characters: four areas, four lines,
    // then one face area.
    add(values.vfdArea);
    return flags;
}

class DeviceAgentZoneTest: public ::testing::Test
{
protected:
    // A fresh copy of all nine slot texts, taken at the moment of the call.
    DeviceAgentTestAccess::ZoneValues values() const
    {
        return DeviceAgentTestAccess::zoneValues(*m_agent);
    }

    // Sends all three records with the same enabled flag. The tests use this to rebuild every slot
    // after a change of choice.
    void receiveAll(bool enabled)
    {
        DeviceAgentTestAccess::perimeter(*m_agent, oneRegionPerimeter(enabled));
        DeviceAgentTestAccess::tripwire(*m_agent, oneLineTripwire(enabled));
        DeviceAgentTestAccess::vfd(*m_agent, vfdConfig(enabled));
    }

    // Declared before m_agent so the capture already exists when the agent is constructed (members
    // start in declaration order). That lets the construction messages be checked.
    test::LogCapture m_log;
    // Every test gets its own agent for a device at this URL, with a null second argument.
    nx::sdk::Ptr<Vigrel::DeviceAgent> m_agent =
        test::makeAgent(test::deviceInfo("http://10.1.2.3").get(), nullptr);
};

TEST_F(DeviceAgentZoneTest, ConstructionGivesLabelOnlyValuesAndFourTripwireLines)
{
    // Before any record arrives the lines are labelled "Tripwire n", not "Line n".
    const auto v = values();
    for (int n = 1; n <= 4; ++n)
    {
        EXPECT_EQ(initialValue("Area " + std::to_string(n)), v.areas[n - 1]);
        EXPECT_EQ(initialValue("Tripwire " + std::to_string(n)), v.lines[n - 1]);
    }
    EXPECT_EQ(initialValue("Face Recognition Area"), v.vfdArea);

    const auto messages = m_log.messages();
    // Five construction messages: one, then one per tripwire slot.
    ASSERT_EQ(5u, messages.size());
    for (int i = 0; i < 4; ++i)
    {
        // The logged index is zero-based while the label is one-based. For i = 0 the message is
        // "Tripwire 0 model: " followed by the text labelled "Tripwire 1".
        EXPECT_EQ("Tripwire " + std::to_string(i) + " model: "
            + initialValue("Tripwire " + std::to_string(i + 1)), messages[i + 1]);
    }
}

TEST_F(DeviceAgentZoneTest, WorkedExamplesGiveTheDocumentedTexts)
{
    // Visibility follows each record's own enabled flag: the enabled tripwire gives true and the
    // disabled perimeter gives false.
    DeviceAgentTestAccess::tripwire(*m_agent, oneLineTripwire(true));
    DeviceAgentTestAccess::perimeter(*m_agent, oneRegionPerimeter(false));

    const auto v = values();
    EXPECT_EQ(R"({"figure": {"color": "#ff7f50", "direction": "right", "points": [[0, 0.5], )"
        R"([1, 0.5]], "type": "LineFigure"}, "label": "Line 1", "showOnCamera": true})",
        v.lines[0]);
    EXPECT_EQ(R"({"figure": {"color": "#d43334", "points": [[0, 0], [1, 0], [1, 1]], )"
        R"("type": "PolygonFigure"}, "label": "Area 1", "showOnCamera": false})",
        v.areas[0]);
    // Each record logs exactly one receipt line.
    EXPECT_EQ(1, m_log.count("Received tripwire config"));
    EXPECT_EQ(1, m_log.count("Received perimeter config"));
}

TEST_F(DeviceAgentZoneTest, EverySlotIsRebuiltWhateverTheCounts)
{
    DeviceAgentTestAccess::tripwire(*m_agent, oneLineTripwire(true));
    DeviceAgentTestAccess::perimeter(*m_agent, oneRegionPerimeter(true));

    const auto v = values();
    for (int n = 2; n <= 4; ++n)
    {
        // Slots past the record's count are still rewritten. Lines get two zero points and
        // direction "both", areas get an empty point list, and both take visibility from the
        // record's flag.
        EXPECT_EQ(lineValue(n, "[[0, 0], [0, 0]]", "both", true), v.lines[n - 1]);
        EXPECT_EQ(areaValue(n, "[]", true), v.areas[n - 1]);
    }

    // A later configuration replaces everything: no trace of the earlier line.
    TripwireConfig empty;
    // A default-constructed record has no lines, so slot 1 falls back to the empty form. The
    // expected false visibility comes from this record, not from the earlier one.
    DeviceAgentTestAccess::tripwire(*m_agent, empty);
    EXPECT_EQ(lineValue(1, "[[0, 0], [0, 0]]", "both", false), values().lines[0]);
}

TEST_F(DeviceAgentZoneTest, DirectionCodesAndSlotColours)
{
    // Codes 0, 1 and the unknown 5 all give "both", 2 gives "left" and 3 gives "right". An empty
    // colour means the default, and a non-empty one is copied as given.
    struct
    {
        const char* name;
        int32_t direction;
        std::string color;
        std::string expected;
    } cases[] = {
        {"both", 1, "", lineValue(1, "[[0, 0.5], [1, 0.5]]", "both", true)},
        {"none", 0, "", lineValue(1, "[[0, 0.5], [1, 0.5]]", "both", true)},
        {"pushed other", 5, "", lineValue(1, "[[0, 0.5], [1, 0.5]]", "both", true)},
        {"left", 2, "", lineValue(1, "[[0, 0.5], [1, 0.5]]", "left", true)},
        {"right", 3, "", lineValue(1, "[[0, 0.5], [1, 0.5]]", "right", true)},
        {"own colour", 3, "#123456",
            lineValue(1, "[[0, 0.5], [1, 0.5]]", "right", true, "#123456")},
    };
    for (const auto& c: cases)
    {
        auto config = oneLineTripwire(true, c.direction);
        config.lines[0].color = c.color;
        // Each case reuses the same agent, so every record fully replaces the previous one.
        DeviceAgentTestAccess::tripwire(*m_agent, config);
        EXPECT_EQ(c.expected, values().lines[0]) << "case: " << c.name;
    }

    auto perimeter = oneRegionPerimeter(true);
    perimeter.regions[0].color = "#abcdef";
    DeviceAgentTestAccess::perimeter(*m_agent, perimeter);
    EXPECT_EQ(areaValue(1, "[[0, 0], [1, 0], [1, 1]]", true, "#abcdef"), values().areas[0]);
}

TEST_F(DeviceAgentZoneTest, AreaPointsAreTheParsedListNotCutToThePointCount)
{
    auto config = oneRegionPerimeter(true);
    // The count says two, but all three parsed points are written. The point list decides, not
    // pointCount.
    config.regions[0].pointCount = 2;
    DeviceAgentTestAccess::perimeter(*m_agent, config);
    EXPECT_EQ(areaValue(1, "[[0, 0], [1, 0], [1, 1]]", true), values().areas[0]);
}

TEST_F(DeviceAgentZoneTest, FaceAreaIsABoxOfTheTwoCornersInItsFixedColour)
{
    // Scaled example: 2500/10000 = 0.25 and 1000/10000 = 0.1 for the top-left corner.
    DeviceAgentTestAccess::vfd(*m_agent, vfdConfig(true));
    EXPECT_EQ(vfdValue("[[0.25, 0.10000000000000001], [0.75, 0.90000000000000002]]", true),
        values().vfdArea);
    EXPECT_EQ(1, m_log.count("Received VFD config"));

    // A pushed rule change without a rectangle.
    SmartVfdConfig noRectangle;
    noRectangle.enabled = true;
    // With no corners set, both corners come out as zeros but the enabled flag still shows.
    DeviceAgentTestAccess::vfd(*m_agent, noRectangle);
    EXPECT_EQ(vfdValue("[[0, 0], [0, 0]]", true), values().vfdArea);
}

TEST_F(DeviceAgentZoneTest, ShowZoneChoiceInAnyLetterCase)
{
    // "Hide" in any letter case hides and "Show" in any case shows. "Default" in any case follows
    // the ini switch. Any other text, the empty one included, shows.
    struct
    {
        const char* value;
        bool defaultShowZone;
        bool expectedShow;
    } cases[] = {
        {"Hide", true, false},
        {"HIDE", true, false},
        {"hide", true, false},
        {"Show", false, true},
        {"sHoW", false, true},
        {"Default", true, true},
        {"DEFAULT", false, false},
        {"anything else", false, true},
        {"", false, true},
    };
    for (const auto& c: cases)
    {
        // Restores the switch when the iteration ends, so each case starts from its own default.
        test::ScopedSwitch scoped(Vigrel::ini().defaultShowZone, c.defaultShowZone);
        // Records are sent first so every slot has a figure before the choice is applied.
        receiveAll(true);
        ASSERT_TRUE(test::applySettings(*m_agent, {{"ShowZone", c.value}}));
        const std::string expected = c.expectedShow ? "ttttttttt" : "fffffffff";
        EXPECT_EQ(expected, visibilities(values())) << "case: " << c.value;

        // Configurations arriving later follow the choice too.
        receiveAll(true);
        EXPECT_EQ(expected, visibilities(values())) << "case: later, " << c.value;
    }
}

TEST_F(DeviceAgentZoneTest, ShowFollowsEachConfigurationsOwnFlag)
{
    DeviceAgentTestAccess::perimeter(*m_agent, oneRegionPerimeter(false));
    DeviceAgentTestAccess::tripwire(*m_agent, oneLineTripwire(true));
    DeviceAgentTestAccess::vfd(*m_agent, vfdConfig(false));
    // The perimeter is off (four 'f'), the tripwire is on (four 't') and the face area is off (one
    // 'f'). The two literals join into one nine-character string.
    EXPECT_EQ("fffftttt" "f", visibilities(values()));

    ASSERT_TRUE(test::applySettings(*m_agent, {{"ShowZone", "Hide"}}));
    EXPECT_EQ("fffffffff", visibilities(values()));

    // "Show" does not force every slot on. It gives back each record's own flag, unlike the "Show"
    // cases above where every record was enabled.
    ASSERT_TRUE(test::applySettings(*m_agent, {{"ShowZone", "Show"}}));
    EXPECT_EQ("fffftttt" "f", visibilities(values()));
}

TEST_F(DeviceAgentZoneTest, SettingsWithoutAnExactShowZoneEntryKeepTheChoice)
{
    // The default is off, yet the agent starts with the choice on. The default matters only once
    // "Default" is chosen.
    test::ScopedSwitch scoped(Vigrel::ini().defaultShowZone, false);

    // True after construction, whatever the default says; refreshed from the records' flags.
    receiveAll(true);
    // The key must match "ShowZone" exactly; "showzone" is ignored, as is any other key.
    ASSERT_TRUE(test::applySettings(*m_agent, {{"showzone", "Hide"}, {"Other", "x"}}));
    EXPECT_TRUE(DeviceAgentTestAccess::showZone(*m_agent));
    EXPECT_EQ("ttttttttt", visibilities(values()));

    ASSERT_TRUE(test::applySettings(*m_agent, {{"ShowZone", "Hide"}}));
    // An empty settings map leaves the earlier "Hide" in force.
    ASSERT_TRUE(test::applySettings(*m_agent, {}));
    EXPECT_FALSE(DeviceAgentTestAccess::showZone(*m_agent));
    EXPECT_EQ("fffffffff", visibilities(values()));
}

TEST_F(DeviceAgentZoneTest, VisibilityChangeKeepsFigureAndLabel)
{
    receiveAll(true);
    // Hiding changes only "showOnCamera"; points, direction, colour and label stay as the records
    // gave them.
    ASSERT_TRUE(test::applySettings(*m_agent, {{"ShowZone", "Hide"}}));
    const auto after = values();
    EXPECT_EQ(lineValue(1, "[[0, 0.5], [1, 0.5]]", "right", false), after.lines[0]);
    EXPECT_EQ(areaValue(1, "[[0, 0], [1, 0], [1, 1]]", false), after.areas[0]);
    EXPECT_EQ(vfdValue("[[0.25, 0.10000000000000001], [0.75, 0.90000000000000002]]", false),
        after.vfdArea);
}

TEST_F(DeviceAgentZoneTest, NoPluginSideValuesWhileTheLinkIsIdle)
{
    receiveAll(true);
    // Even after all records arrive, the agent offers no plugin-side values and logs no line
    // saying it has.
    EXPECT_TRUE(test::pluginSideValues(*m_agent).empty());
    EXPECT_FALSE(m_log.contains("Plugin-side settings provided."));
}

} // namespace
