// The text searches over pushed documents: the image filter, the subscription address and
// the base64 decoder.

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "Network/netUtils.h"
#include "pushed_filter_reference.h"

namespace {

// Checks three text searches over pushed documents against fixed cases, a reference implementation
// or std::string_view::find: the filter that swaps the contents of image elements for kMarker, the
// key search, the subscription address parser and the base64 decoder. Each test walks a table of
// named cases and tags every failure with the case name. The filter is checked in two forms, the
// returned copy and the in-place form. checkFilterInPlace signals agreement by returning an empty
// string. kMarker is the 13-character text that replaces every filtered payload, so results grow
// or shrink by its length.
const std::string kMarker = "[BASE64_DATA]";

// Builds a payload of the given size from the base64 alphabet plus "\r\n", picking characters by a
// fixed formula, so every run gets the same text and no generator is needed.
std::string payload(size_t size)
{
    std::string text;
    text.reserve(size);
    // Line breaks are added to the alphabet because pushed payloads may contain them, and the
    // filter must remove them along with the rest.
    const std::string alphabet = netUtils::base64_chars + "\r\n";
    for (size_t i = 0; i < size; ++i)
        text += alphabet[(i * 7 + 3) % alphabet.size()];
    return text;
}

} // namespace

TEST(FilterBase64Nodes, ReplacesEveryCompleteImageElement)
{
    // The size matches the len attribute, but the filter ignores attributes, so the length matters
    // only as a large amount of text to scan and drop.
    const std::string big = payload(300000);
    const struct
    {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"attribute and long payload",
            "<a><targetBase64Data type=\"jpeg\" len=\"300000\">" + big + "</targetBase64Data></a>",
            "<a><targetBase64Data type=\"jpeg\" len=\"300000\">" + kMarker + "</targetBase64Data></a>"},
        {"two elements of one tag",
            "<sourceBase64Data>AAAA</sourceBase64Data><x/><sourceBase64Data>BBBB</sourceBase64Data>",
            "<sourceBase64Data>" + kMarker + "</sourceBase64Data><x/><sourceBase64Data>" + kMarker
                + "</sourceBase64Data>"},
        {"all three tags",
            "<sourceBase64Data>A</sourceBase64Data><targetBase64Data>B</targetBase64Data>"
            "<Base64Data>C</Base64Data>",
            "<sourceBase64Data>" + kMarker + "</sourceBase64Data><targetBase64Data>" + kMarker
                + "</targetBase64Data><Base64Data>" + kMarker + "</Base64Data>"},
        {"empty element gets the marker", "<Base64Data></Base64Data>",
            "<Base64Data>" + kMarker + "</Base64Data>"},
        {"missing end tag leaves that tag, the others are filtered",
            "<sourceBase64Data>A</sourceBase64Data><targetBase64Data>BBBB"
            "<Base64Data>C</Base64Data>",
            "<sourceBase64Data>" + kMarker + "</sourceBase64Data><targetBase64Data>BBBB"
                "<Base64Data>" + kMarker + "</Base64Data>"},
        {"elements before an unclosed one are still replaced",
            "<Base64Data>A</Base64Data><Base64Data>B",
            "<Base64Data>" + kMarker + "</Base64Data><Base64Data>B"},
        {"self-closing start tag", "<Base64Data/><x>keep</x><Base64Data>C</Base64Data>",
            "<Base64Data/><x>keep</x><Base64Data>" + kMarker + "</Base64Data>"},
        {"a longer name matches by prefix", "<Base64DataSize>12</Base64DataSize></Base64Data>",
            "<Base64DataSize>" + kMarker + "</Base64Data>"},
        {"start tag without >", "<a><Base64Data", "<a><Base64Data"},
        {"no image element", "<config><item>1</item></config>", "<config><item>1</item></config>"},
        {"empty text", "", ""},
    };
    // Both the library filter and the reference must match every expected string. A reference bug
    // therefore cannot hide behind agreement with the library in the generated test below.
    for (const auto& c: cases)
    {
        EXPECT_EQ(netUtils::filterBase64Nodes(c.input), c.expected) << "case: " << c.name;
        EXPECT_EQ(test::referenceFilterBase64Nodes(c.input), c.expected) << "reference, case: " << c.name;
    }
}

// A start tag ending in "/>" has no content. The following end tag of that name is not paired with
// it, so the text between them stays as it is.
TEST(FilterBase64Nodes, LeavesSelfClosingImageElementsAsTheyAre)
{
    const std::string face = "<item><targetId>7</targetId><name>Alice</name></item>";
    const struct
    {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"alone", "<a><targetBase64Data/></a>", "<a><targetBase64Data/></a>"},
        {"with attributes and blanks",
            "<targetBase64Data type=\"jpeg\" len=\"0\" />" + face + "</targetBase64Data>",
            "<targetBase64Data type=\"jpeg\" len=\"0\" />" + face + "</targetBase64Data>"},
        {"the elements after it are kept, a later image is replaced",
            "<targetBase64Data/>" + face + "<targetBase64Data>QUJD</targetBase64Data>",
            "<targetBase64Data/>" + face + "<targetBase64Data>" + kMarker
                + "</targetBase64Data>"},
        {"an image before it is replaced",
            "<sourceBase64Data>QUJD</sourceBase64Data><sourceBase64Data/>" + face
                + "</sourceBase64Data>",
            "<sourceBase64Data>" + kMarker + "</sourceBase64Data><sourceBase64Data/>" + face
                + "</sourceBase64Data>"},
        {"several in a row", "<Base64Data/><Base64Data x=\"1\"/><Base64Data>A</Base64Data>",
            "<Base64Data/><Base64Data x=\"1\"/><Base64Data>" + kMarker + "</Base64Data>"},
        {"a longer name by prefix", "<Base64DataSize/>" + face + "</Base64Data>",
            "<Base64DataSize/>" + face + "</Base64Data>"},
        {"a \"/\" inside the content is no self-closing tag",
            "<Base64Data>a/b</Base64Data>", "<Base64Data>" + kMarker + "</Base64Data>"},
    };
    // The reference is held to the same expectations here. The generated test relies on it to
    // handle the "/>" case correctly.
    for (const auto& c: cases)
    {
        EXPECT_EQ(netUtils::filterBase64Nodes(c.input), c.expected) << "case: " << c.name;
        EXPECT_EQ(test::referenceFilterBase64Nodes(c.input), c.expected)
            << "reference, case: " << c.name;
    }
}

// Cuts the generated documents into pieces that mix tags, stray brackets and payloads, then
// compares the library against the reference on every document.
TEST(FilterBase64Nodes, AgreesWithThePlainAlgorithmOnGeneratedDocuments)
{
    // Pieces that make the searches meet every situation: start tags with and without
    // attributes, longer names, stray ">" and "<", end tags of each name, markers.
    const std::string pieces[] = {
        "<sourceBase64Data", "<targetBase64Data", "<Base64Data", "<Base64DataX", ">", "/>",
        " id=\"1\"", "</sourceBase64Data>", "</targetBase64Data>", "</Base64Data>", "<", "</",
        "Base64Data", "sourceBase64", "[BASE64_DATA]", "QUJD", "\r\n", "<item>", "</item>", "x",
        // Payloads shorter and longer than the marker: the text shrinks, grows, or both.
        "QUJDREVGR0hJSktMTU5PUFFSU1RV", "QUJDREVGR0hJSg",
    };
    // A fixed seed makes each run build the same 20000 documents, so any failure can be
    // reproduced.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<size_t> pickPiece(0, std::size(pieces) - 1);
    // A length of 0 yields the empty document, and up to 40 pieces is enough to nest and
    // interleave several elements.
    std::uniform_int_distribution<int> pickLength(0, 40);
    for (int round = 0; round < 20000; ++round)
    {
        std::string document;
        for (int i = pickLength(random); i > 0; --i)
            document += pieces[pickPiece(random)];
        const std::string expected = test::referenceFilterBase64Nodes(document);
        // ASSERT stops at the first mismatch and prints that document, instead of repeating the
        // failure for thousands of later rounds.
        ASSERT_EQ(netUtils::filterBase64Nodes(document), expected) << "document: " << document;
        // The in-place form must also produce the reference result on the same document.
        ASSERT_EQ("", test::checkFilterInPlace(document, expected)) << "document: " << document;
    }
}

// Each case makes the result shorter, longer or both in turn. With a 13-byte marker, a 5000-byte
// payload shrinks the text by 4987, "x" grows it by 12 and an empty payload grows it by 13.
TEST(FilterBase64Nodes, InPlaceFormWritesOverTheTextOnlyWhereTheResultFits)
{
    const std::string big = payload(5000);
    const struct
    {
        const char* name;
        std::string input;
    } cases[] = {
        {"no image tag at all", "<config><item>QUJD</item></config>"},
        {"an image tag without its end tag", "<config><Base64Data>" + big + "</config>"},
        {"long payloads of every tag", "<a><sourceBase64Data>" + big + "</sourceBase64Data>"
            "<targetBase64Data t=\"1\">" + big + "</targetBase64Data><Base64Data>" + big
            + "</Base64Data></a>"},
        {"empty payloads only: longer than the text", "<a><Base64Data></Base64Data>"
            "<targetBase64Data></targetBase64Data></a>"},
        {"a long payload pays for the short ones after it", "<a><Base64Data>" + big
            + "</Base64Data><Base64Data>x</Base64Data><Base64Data></Base64Data></a>"},
        {"short payloads first, a long one later", "<a><Base64Data>x</Base64Data>"
            "<Base64Data>" + big + "</Base64Data></a>"},
        {"a grown text filtered again by the later tags", "<a><sourceBase64Data></sourceBase64Data>"
            "<targetBase64Data>" + big + "</targetBase64Data><Base64Data></Base64Data></a>"},
    };
    // The expected text always comes from the reference, so these cases only check that the
    // in-place form agrees with it.
    for (const auto& c: cases)
    {
        EXPECT_EQ("", test::checkFilterInPlace(c.input, test::referenceFilterBase64Nodes(c.input)))
            << "case: " << c.name;
    }
}

// Each SearchKey pairs a key with one of its bytes: 'f' from inside "</config>", the first byte of
// "targetType" and the last byte of "vfdRule". The search must behave the same wherever that byte
// sits.
TEST(FindKey, FindsWhatThePlainSearchFinds)
{
    constexpr netUtils::SearchKey kDelimiter{"</config>", 'f'};
    constexpr netUtils::SearchKey kFirstByte{"targetType", 't'};
    constexpr netUtils::SearchKey kLastByte{"vfdRule", 'e'};
    // Many candidates that fail: the search goes on as a plain one, from where it stood.
    const std::string manyCandidates = std::string(40, 'f') + "ff</config>";
    const struct
    {
        const char* name;
        std::string text;
        const netUtils::SearchKey* key;
        size_t from;
    } cases[] = {
        {"at the start", "</config>tail", &kDelimiter, 0},
        {"at the very end", "<a></a></config>", &kDelimiter, 0},
        {"the text is the key", "</config>", &kDelimiter, 0},
        {"shorter than the key", "</conf", &kDelimiter, 0},
        {"empty text", "", &kDelimiter, 0},
        {"the rare byte too close to the end", "xxxxf", &kDelimiter, 0},
        {"nowhere", "<config><a>f</a></confi>", &kDelimiter, 0},
        {"second of two, from after the first", "</config></config>", &kDelimiter, 1},
        {"from the end", "</config>", &kDelimiter, 9},
        {"from beyond the end", "</config>", &kDelimiter, 10},
        {"many failing candidates", manyCandidates, &kDelimiter, 0},
        {"many failing candidates, then none", std::string(40, 'f'), &kDelimiter, 0},
        {"a failing candidate overlaps the match", "</con</config>", &kDelimiter, 0},
        {"rare byte first", "<targetTyp targetType>", &kFirstByte, 0},
        {"rare byte last", "vfdRul vfdRule", &kLastByte, 0},
    };
    // std::string_view::find is the oracle, so a missing key and a start past the end must both
    // give npos, as find does.
    for (const auto& c: cases)
    {
        EXPECT_EQ(std::string_view(c.text).find(c.key->text, c.from),
            netUtils::findKey(c.text, *c.key, c.from)) << "case: " << c.name;
    }
}

TEST(ParseSubscriptionAddress, FindsTheAddressText)
{
    const struct
    {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"CDATA section",
            "<config><serverAddress><![CDATA[http://192.0.2.1:8081/sub/7]]></serverAddress></config>",
            "http://192.0.2.1:8081/sub/7"},
        {"plain text", "<config><serverAddress type=\"url\">10.0.0.2:80</serverAddress></config>",
            "10.0.0.2:80"},
        {"kept unchanged", "<serverAddress> a&amp;b </serverAddress>", " a&amp;b "},
        {"empty element", "<config><serverAddress></serverAddress></config>", ""},
        {"empty CDATA", "<serverAddress><![CDATA[]]></serverAddress>", ""},
        {"no serverAddress", "<config><address>10.0.0.2</address></config>", ""},
        {"no end tag", "<config><serverAddress>10.0.0.2", ""},
        {"CDATA without its end", "<serverAddress><![CDATA[10.0.0.2</serverAddress>", ""},
        {"start tag without >", "<serverAddress", ""},
        // The CDATA opener counts wherever it stands after the start tag.
        {"CDATA of a later element",
            "<serverAddress>plain</serverAddress><note><![CDATA[later]]></note>", "later"},
        {"empty text", "", ""},
    };
    // Every failing case expects an empty string, so callers cannot tell an empty address from a
    // missing or malformed element.
    for (const auto& c: cases)
        EXPECT_EQ(netUtils::parseSubscriptionAddress(c.input), c.expected) << "case: " << c.name;
}

// Padding and "\r"/"\n" are skipped wherever they appear. Any other character outside the
// alphabet, including a blank, NUL or high byte, makes the whole result empty. For "TQ", 'T'=19
// and 'Q'=16 give the bits 010011 010000. The first eight bits, 01001101, are 'M', and the last
// four are dropped.
TEST(Base64Decode, DecodesTheAlphabetAndSkipsLineBreaksAndPadding)
{
    const struct
    {
        const char* name;
        std::string input;
        std::string expected;
    } cases[] = {
        {"full group", "TWFu", "Man"},
        {"one pad", "TWE=", "Ma"},
        {"two pads", "TQ==", "M"},
        {"no pads, leftover bits dropped", "TQ", "M"},
        {"line breaks anywhere", "TW\r\nFu\nTWFu\r", "ManMan"},
        {"padding in the middle is skipped", "TW=Fu", "Man"},
        {"binary bytes", "AP+A/w==", std::string("\x00\xff\x80\xff", 4)},
        {"blank is outside the alphabet", "TW Fu", ""},
        {"other character empties all", "TWFuTW!u", ""},
        {"high byte empties all", "TWFu\xc3\xa9", ""},
        {"NUL empties all", std::string("TW\0Fu", 5), ""},
        {"empty", "", ""},
        {"only padding and breaks", "==\r\n", ""},
    };
    // As a worked case, "AP+A" is 0, 15, 62, 0, which gives the bits 00000000 11111111 10000000,
    // that is 0x00 0xFF 0x80.
    for (const auto& c: cases)
        EXPECT_EQ(netUtils::base64Decode(c.input), c.expected) << "case: " << c.name;
}

TEST(Base64Decode, EveryByteValueSurvives)
{
    // Encoded by hand from the bytes 0..255 with the standard alphabet.
    std::string bytes;
    // All 256 byte values, 0 through 255, make up the expected output.
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    std::string encoded;
    const std::string& alphabet = netUtils::base64_chars;
    // The 256 bytes form 86 groups of three. The last group starts at index 255 with one byte
    // left, so it ends in "==".
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        const size_t left = bytes.size() - i;
        // Each group packs up to three bytes into 24 bits, with missing bytes taken as zero. Every
        // 6-bit slice then indexes the alphabet.
        const uint32_t group = (static_cast<unsigned char>(bytes[i]) << 16)
            | (left > 1 ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0)
            | (left > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0);
        encoded += alphabet[(group >> 18) & 63];
        encoded += alphabet[(group >> 12) & 63];
        // With one byte left, only two characters carry data, and "=" fills the rest of the
        // four-character group.
        encoded += left > 1 ? alphabet[(group >> 6) & 63] : '=';
        encoded += left > 2 ? alphabet[group & 63] : '=';
        // i advances by 3, so i % 57 == 54 holds after every 19th group: i = 54, 111 and so on.
        // That puts "\r\n" after each 76 encoded characters, which the decoder must skip.
        if (i % 57 == 54)
            encoded += "\r\n";
    }
    EXPECT_EQ(netUtils::base64Decode(encoded), bytes);
}
