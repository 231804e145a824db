// The readers of numbers and flags in camera XML, against the plain std::stoi, std::stoll and
// std::stof rules on texts that each take a different turn through them.

#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Network/xml_reading.h"
#include "number_reading_reference.h"

namespace {

namespace xml = netUtils::xml;

/** Same value, bit for bit (a NaN included), or both nothing. */
bool sameFloat(const std::optional<float>& a, const std::optional<float>& b)
{
    if (!a || !b)
        return !a && !b;
    // Bytes are compared rather than using ==, because NaN == NaN is false even for identical
    // results, and -0.0f == 0.0f would hide a difference in sign.
    return std::memcmp(&*a, &*b, sizeof(float)) == 0;
}

// Each text takes a different path through the readers: empty or sign-only input, each kind of
// leading whitespace and some non-ASCII bytes, trailing junk, hex and exponent forms, the edges of
// the 32- and 64-bit ranges, float underflow and overflow, and inf and nan spellings.
const char* const kTrickyTexts[] = {
    "", "0", "7", "-0", "+0", "007", "12abc", "abc", "-", "+", "--5", "+-5", "- 5", " 12",
    "\t-7", "\n42", "\r42", "\v42", "\f42", "\xC2\xA0" "12", "12 ", "1,5", "1.5", ".5", "5.",
    "1e3", "0x1A", "0X1a", "0x", "0b101", "2147483647", "2147483648", "-2147483648",
    "-2147483649", " -2147483649", " 2147483648", "4294967296", "9223372036854775807",
    "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
    "99999999999999999999999",
    "000000000000000000000000000042", "0x1p3", "0x1.8p1", "inf", "-INF", "Infinity", "infinit",
    "nan", "NAN(123)", "nan(", "-nan", "1e-50", "1e-40", "1.17549435e-38", "3.4e38", "3.5e38",
    "1e39", "-1e39", " +1.5f", "1e", "1e+", "e5", "\xD9\xA1", "4000", "1765875600123456",
};

} // namespace

TEST(NumberReading, AgreesWithTheStandardConversionsOnTrickyTexts)
{
    // All three readers meet their references on every text, so a failure names both the text and
    // the reader whose line failed.
    for (const char* text: kTrickyTexts)
    {
        EXPECT_EQ(xml::toInt(text), test::referenceToInt(text)) << "case: \"" << text << "\"";
        EXPECT_EQ(xml::toInt64(text), test::referenceToInt64(text)) << "case: \"" << text << "\"";
        EXPECT_TRUE(sameFloat(xml::toFloat(text), test::referenceToFloat(text)))
            << "case: \"" << text << "\"";
    }
    // Null is checked apart from the references: each reader must give nothing for it.
    EXPECT_EQ(std::nullopt, xml::toInt(nullptr));
    EXPECT_EQ(std::nullopt, xml::toInt64(nullptr));
    EXPECT_EQ(std::nullopt, xml::toFloat(nullptr));
}

TEST(NumberReading, ReadsAsTheCameraRulesSay)
{
    // The agreement above holds these too; they show what the rules mean.
    const struct
    {
        const char* text;
        // Nothing means the reader rejects the text, either because it has no leading digits or
        // because the value is outside the type's range.
        std::optional<int32_t> asInt;
        std::optional<int64_t> asInt64;
    } cases[] = {
        {"81x", 81, 81},
        {" 81", 81, 81},
        {"+5", 5, 5},
        {"0x1A", 0, 0}, //< Base 10: reading stops at the "x".
        {"2147483648", std::nullopt, 2147483648LL},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    // Leading whitespace and a plus sign are accepted and trailing text is dropped. 2147483648 is
    // one past INT32_MAX, so only the 64-bit reader takes it.
    for (const auto& c: cases)
    {
        EXPECT_EQ(c.asInt, xml::toInt(c.text)) << "case: " << c.text;
        EXPECT_EQ(c.asInt64, xml::toInt64(c.text)) << "case: " << c.text;
    }
    // The float reader reads hex forms, so "0x1A" is 26. A value too small or too large for a
    // float gives nothing rather than 0 or infinity.
    EXPECT_EQ(std::optional<float>(26.0f), xml::toFloat("0x1A")) << "a float reads hex forms";
    EXPECT_EQ(std::nullopt, xml::toFloat("1e-50")) << "underflow is a range error";
    EXPECT_EQ(std::nullopt, xml::toFloat("3.5e38"));
}

TEST(AttributeReading, AgreesWithTheLibrarysIntAttribute)
{
    const char* const values[] = {
        "1", "0", "007", "123456789", "999999999", "1234567890", "2147483647", "2147483648",
        "99999999999", "0x1F", "0X1f", " 5", "5 ", "-3", "+4", "", "abc", "1a", "\t12",
    };
    for (const char* value: values)
    {
        tinyxml2::XMLDocument document;
        document.Parse(("<alarm id=\"" + std::string(value) + "\" other=\"7\"/>").c_str());
        const tinyxml2::XMLElement* alarm = document.FirstChildElement();
        ASSERT_NE(nullptr, alarm) << "case: \"" << value << "\"";
        // Both sides get the same default of 1, so the reader must fall back on exactly the texts
        // where tinyxml2's IntAttribute does.
        EXPECT_EQ(alarm->IntAttribute("id", 1), xml::intAttribute(alarm, "id", 1))
            << "case: \"" << value << "\"";
        // A missing attribute gives the default, whatever the value of the present one.
        EXPECT_EQ(1, xml::intAttribute(alarm, "missing", 1)) << "case: \"" << value << "\"";
    }
}

TEST(ChildReading, OneWalkFindsWhatEachLookupFinds)
{
    const char* const documents[] = {
        "<rect><x1>1</x1><y1>2</y1><x2>3</x2><y2>4</y2></rect>",
        "<rect>\n  <y2>4</y2> text <!-- x1 --> <x1>1</x1><x1>second</x1><x>no</x><x10/></rect>",
        "<rect><X1>upper</X1><x1a/><item><x1>nested</x1></item></rect>",
        "<rect/>",
    };
    for (const char* text: documents)
    {
        // Whitespace is preserved, so text and comment nodes sit among the elements that the
        // single walk passes over.
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        ASSERT_EQ(tinyxml2::XML_SUCCESS, document.Parse(text)) << "case: " << text;
        const xml::Element* rect = document.FirstChildElement();
        // The documents hold duplicates, an upper-case name, longer names and a nested match.
        // Whatever child returns for each of these, the one-pass children must return the same.
        const auto found = xml::children(rect, {"x1", "y1", "x2", "y2"});
        const char* const names[] = {"x1", "y1", "x2", "y2"};
        for (size_t i = 0; i < found.size(); ++i)
            EXPECT_EQ(xml::child(rect, names[i]), found[i]) << "case: " << text << ", " << names[i];
    }
    // With a null parent, every entry returned must be null.
    for (const xml::Element* element: xml::children(nullptr, {"x1", "y1"}))
        EXPECT_EQ(nullptr, element);
}

TEST(FlagReading, OnlyTrueAndOneAreTrue)
{
    const struct
    {
        const char* text;
        bool expected;
    } cases[] = {
        {"true", true}, {"1", true}, {"TRUE", false}, {" true", false}, {"true ", false},
        {"10", false}, {"", false}, {"yes", false},
    };
    // Only the exact texts "true" and "1" count. A different case, surrounding spaces or other
    // digits read as false, and so does null.
    for (const auto& c: cases)
        EXPECT_EQ(c.expected, xml::isTrue(c.text)) << "case: \"" << c.text << "\"";
    EXPECT_FALSE(xml::isTrue(nullptr));
}
