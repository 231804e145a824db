// The bounds on what a camera text may cost the XML library: the markup is counted as the
// library reads it, end tags as it reads them too, and only a text beyond a bound is refused.

#include <string>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "Network/xml_reading.h"
#include "costly_markup.h"
#include "test_support.h"

namespace {

namespace xml = netUtils::xml;

// The refusal texts that xml::markupRefusal returns. The cases compare whole strings, so a change
// to this wording must also be made in the "Failed to parse XML data: ..." lines that
// pushed_parsers_test.cpp expects.
const std::string kAttributeBound = "more than 256 attributes on one element";
const std::string kNodeBound = "more than 65536 nodes";
const std::string kReferenceBound =
    "more than 8 bytes of character-reference search per byte of text";

using test::repeated;

/** An element "e" with `count` attributes a0="v", a1="v", ...; `value` is every value. */
std::string elementWithAttributes(size_t count, const std::string& value = "v")
{
    // The count given here is the one compared with the attribute bound of 256, so
    // elementWithAttributes(257) is the smallest element that must be refused.
    return "<e" + test::attributes(count, value) + "/>";
}

// The root element is a node of its own and adds one to every node count. That is why the "65536
// nodes" case holds 65535 children and the "65537 nodes" case holds 65536.
std::string root(const std::string& body)
{
    return "<config>" + body + "</config>";
}

/** An element "e" whose end tag carries `count` attributes. */
std::string endTagWithAttributes(size_t count)
{
    // The attributes sit on the end tag "</e ...>". The library reads them and then drops them
    // with the tag, so they reach MarkupSize::endTagAttributes and mostAttributes but never the
    // document tree.
    return "<e></e" + test::attributes(count) + ">";
}

} // namespace

// Each text is parsed by tinyxml2, and test::libraryReading reports what that parse made.
// measureMarkup must give the same counts from the bytes alone, so the counter cannot drift from
// the parser on blanks, quoted markup, comments or end tags.
TEST(MarkupBounds, CountsWhatTheXmlLibraryMakes)
{
    const struct
    {
        const char* name;
        std::string text;
    } cases[] = {
        {"blanks between elements make no text", "<a>\n  <b/>\n\t<c></c>\r\n</a>\n"},
        {"texts beside elements", "<a>x<b/>y<c>z</c> w </a>"},
        {"declaration, comment, CDATA, DOCTYPE",
            "<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<a><!-- c --><![CDATA[ d ]]></a>"},
        {"quoted values hold markup", "<a x='1>2' y=\"<b c='3'/>\" z=\"a=b\">t</a>"},
        {"blanks around the equals sign", "<a x = \"1\"\ty\n=\n'2'/>"},
        {"entities and a no-break space are text", "<a>&amp;</a><b>\xC2\xA0</b>"},
        {"a comment holds anything", "<a><!-- <b x=\"1\"> ]]> ?> --></a>"},
        {"a CDATA section holds anything", "<a><![CDATA[<b x=\"1\"/> <!-- ?> ]]></a>"},
        {"an instruction holds anything", "<?pi <b x='1'/> --> ?><a/>"},
        {"camera document", "<config version=\"1.7\" xmlns=\"http://x/ver10\">\n"
            "  <alarmStatusInfo>\n    <tripwireAlarm id=\"1\">true</tripwireAlarm>\n"
            "  </alarmStatusInfo>\n</config>\n"},
        {"many attributes", root(elementWithAttributes(40) + elementWithAttributes(7))},
        // The end tags' attributes are read, then dropped with their tags: in no tree.
        {"attributes on end tags", "<a x=\"1\" w=\"0\"><b></b y=\"2\" z='>'></a q=\"3\">"},
        {"blanks before an end tag's slash", "<a>\n<b>< /b>< \t/a>"},
        {"end tags closed as elements", "<r></a/></b x=\"1\"/></r></c/>"},
        {"the library stops at an end tag outside every element",
            "<r s=\"0\"/></x y=\"1\"><a b=\"2\"/>text<!-- c -->"},
        {"vertical tabs and form feeds are blanks", "<a>\v\f<b/>\f\v</a>\v"},
        {"a byte order mark after blanks at the start", " \n\xEF\xBB\xBF\t<a/>"},
    };
    for (const auto& c: cases)
    {
        // These are the entity and whitespace settings that the counter is matched against. ASSERT
        // rather than EXPECT stops the test at a case the library rejects, instead of comparing
        // counts taken from a half-read tree.
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        ASSERT_EQ(tinyxml2::XML_SUCCESS, document.Parse(c.text.c_str(), c.text.size()))
            << "case: " << c.name;
        const xml::MarkupSize expected = test::libraryReading(document);
        const xml::MarkupSize counted = xml::measureMarkup(c.text);
        EXPECT_EQ(expected.nodes, counted.nodes) << "case: " << c.name;
        // End-tag attributes exist in no tree, so this check compares with what libraryReading saw
        // while parsing, not with a walk over the nodes.
        EXPECT_EQ(expected.endTagAttributes, counted.endTagAttributes) << "case: " << c.name;
        // None of these end tags carries more attributes than an element.
        EXPECT_EQ(expected.mostAttributes, counted.mostAttributes) << "case: " << c.name;
    }
}

// xml::markupRefusal returns the empty string when a text stays within every bound. Otherwise it
// returns the text of the first bound passed, which the last two cases pin down in both orders.
TEST(MarkupBounds, RefusesOnlyWhatPassesABound)
{
    // A thousand "=" signs outside any tag. If they were counted as attributes they would pass the
    // bound of 256 many times over, so the cases built from them prove that only "=" inside a tag
    // counts.
    const std::string manyEquals = repeated("=", 1000);
    // Three runs of 40000 "<" sum to 120000. If the openings inside a value, a comment and a CDATA
    // section were counted as nodes, they would pass the 65536-node bound.
    const std::string manyOpenings = repeated("<", 40000);
    const struct
    {
        const char* name;
        std::string text;
        std::string refusal;
    } cases[] = {
        {"256 attributes", root(elementWithAttributes(256)), ""},
        {"257 attributes", root(elementWithAttributes(257)), kAttributeBound},
        {"256 attributes on each of many elements", root(repeated(elementWithAttributes(256), 10)), ""},
        {"values holding equals signs and closers",
            root(elementWithAttributes(256, "a=b>c=d<e")), ""},
        {"single-quoted values hold equals signs", "<e a='" + manyEquals + "'/>", ""},
        {"a value holding double quotes", "<e a='\"" + manyEquals + "\"'/>", ""},
        {"equals signs in a text", root(manyEquals), ""},
        {"equals signs in a comment", root("<!--" + manyEquals + "-->"), ""},
        {"equals signs in a CDATA section", root("<![CDATA[" + manyEquals + "]]>"), ""},
        {"equals signs in an instruction", "<?pi " + manyEquals + "?>" + root(""), ""},
        {"a fake element in a CDATA section",
            root("<![CDATA[" + elementWithAttributes(300) + "]]>"), ""},
        {"a fake element in a comment", root("<!--" + elementWithAttributes(300) + "-->"), ""},
        {"a closer in a comment does not end it",
            root("<!-- > ]]> ?> " + elementWithAttributes(300) + " -->"), ""},
        {"a closer in a value does not end the tag",
            root("<e q=\">\"" + elementWithAttributes(300).substr(2)), kAttributeBound},
        {"openings in a value, a comment and a CDATA section",
            root("<e a=\"" + manyOpenings + "\"/><!--" + manyOpenings + "--><![CDATA["
                + manyOpenings + "]]>"), ""},
        {"65536 nodes", root(repeated("<a/>", 65535)), ""},
        {"65537 nodes", root(repeated("<a/>", 65536)), kNodeBound},
        {"blanks between them are no nodes", root(repeated("\n  <a/>", 65535)), ""},
        {"texts between them are", root(repeated("x<a/>", 32768)), kNodeBound},
        {"attributes count as nodes", root(repeated(elementWithAttributes(255), 256)),
            kNodeBound},
        {"comments count as nodes", root(repeated("<!---->", 65536)), kNodeBound},
        {"end tags are no nodes", root(repeated("<a></a>", 65535)), ""},
        {"nor with blanks before their slash", root(repeated("<a>< \t/a>", 65535)), ""},
        {"vertical tabs and form feeds are blanks", root(repeated("\v\f<a/>", 65535)), ""},
        {"end tags closed as elements", root(repeated("</a/>", 65535)), ""},
        {"one more", root(repeated("</a/>", 65536)), kNodeBound},
        {"256 attributes on an end tag", root(endTagWithAttributes(256)), ""},
        {"257 attributes on an end tag", root(endTagWithAttributes(257)), kAttributeBound},
        {"257 attributes on an end tag outside every element",
            "<config/></e" + test::attributes(257) + ">", kAttributeBound},
        {"a closer in an end tag's value does not end the tag",
            root("<e></e q=\">\"" + test::attributes(300) + ">"), kAttributeBound},
        {"end tags holding a closer", root(repeated("<a></a q=\">\">", 32768)), ""},
        {"65536 attributes on end tags", root(repeated(endTagWithAttributes(256), 256)), ""},
        {"65537 attributes on end tags",
            root(repeated(endTagWithAttributes(256), 256) + endTagWithAttributes(1)), kNodeBound},
        {"nothing after an end tag outside every element",
            root("") + "</x>" + repeated("<a/>", 70000), ""},
        {"a tag without its end", "<config><e a=\"1\" b", ""},
        {"a value without its end", root("<e a=\"" + manyEquals), ""},
        {"a comment without its end", "<config><!--" + manyEquals, ""},
        // The count stops where the first bound is passed: what comes after changes nothing.
        {"attributes past the node bound",
            root(repeated("<a/>", 65536) + elementWithAttributes(300)), kNodeBound},
        {"nodes past the attribute bound",
            root(elementWithAttributes(300) + repeated("<a/>", 65536)), kAttributeBound},
    };
    // An empty expected refusal means the text must be let through to the library unchanged.
    for (const auto& c: cases)
        EXPECT_EQ(c.refusal, xml::markupRefusal(c.text)) << "case: " << c.name;
}

TEST(MarkupBounds, StopsCountingAtTheFirstBoundPassed)
{
    // The text holds 70000 children, yet the count stops one past the bound instead of reaching
    // 70001. A refused text is therefore not scanned to its end.
    const xml::MarkupSize size = xml::measureMarkup(root(repeated("<a/>", 70000)));
    EXPECT_EQ(xml::kMaxNodes + 1, size.nodes);
}

// referenceSearch is counted from each "&" of "&#" up to, but not including, the next ";" of the
// same value, or up to the value's end. In "<a>&#1;&#</a>", the first reference spans "&#1" (3
// bytes) and the second spans "&#" (2 bytes), which gives 5.
TEST(MarkupBounds, CountsTheSearchesOfCharacterReferences)
{
    const struct
    {
        const char* name;
        std::string text;
        size_t search;
    } cases[] = {
        // Each "&#" searches up to the next ";" of its value, or to the value's end.
        {"a text", "<a>&#1;&#</a>", 3 + 2},
        {"one semicolon closes all before it", "<a b=\"&#&#;\"/>", 4 + 2},
        {"a value in single quotes", "<a b='&#x' c=\"&#;\"/>", 3 + 2},
        {"an end tag's value", "<a></a b=\"x&#\">", 2},
        {"texts around elements", "<a>&#<b/>x&#;</a>", 2 + 2},
        {"entities and lone ampersands search nothing", "<a b=\"&amp;&\">&lt;&&</a>", 0},
        {"CDATA, comments and instructions resolve nothing",
            "<?pi &#?><a><![CDATA[&#]]><!--&#--></a>", 0},
    };
    // The reference search is checked on its own here; the node and attribute counts of these
    // small texts are not looked at.
    for (const auto& c: cases)
        EXPECT_EQ(c.search, xml::measureMarkup(c.text).referenceSearch) << "case: " << c.name;
}

// Unclosed references cost about the square of their number. The 4000 "&#" of `unclosed` fill 8000
// bytes, and their searches sum to 2+4+...+8000 = 16,004,000 bytes, far above 8 bytes for each of
// the roughly 8000 bytes of text. The "a few amid a long text" case sums to only 10,100 and
// passes.
TEST(MarkupBounds, RefusesCharacterReferencesThatSearchTheSquareOfTheText)
{
    const std::string unclosed = repeated("&#", 4000);
    const std::string refusal = kReferenceBound;
    const struct
    {
        const char* name;
        std::string text;
        std::string refusal;
    } cases[] = {
        {"references that cameras send, in any number",
            root(repeated("<n>caf&#233; &#x4E2D; &amp; &lt;</n>", 5000)), ""},
        {"lone ampersands", root("<t>" + repeated("&", 20000) + "</t>"), ""},
        {"each closed soon after", root("<t>" + repeated("&#;", 10000) + "</t>"), ""},
        {"a few amid a long text",
            root("<t>" + repeated("&#", 100) + "</t>" + repeated("<a>x</a>", 5000)), ""},
        {"never closed, in a text", root("<t>" + unclosed + "</t>"), refusal},
        {"closed by one far semicolon", root("<t>" + unclosed + ";</t>"), refusal},
        {"hexadecimal", root("<t>" + repeated("&#x", 3000) + "</t>"), refusal},
        {"in an attribute value", root("<t a=\"" + unclosed + "\"/>"), refusal},
        // The library reads the first value while it parses, to find the duplicate.
        {"in a duplicate attribute", "<r a=\"" + unclosed + "\" a=\"\"/>", refusal},
        {"in an end tag's value", root("<t></t a='" + unclosed + "'>"), refusal},
        {"in a CDATA section, a comment and an instruction",
            root("<![CDATA[" + unclosed + "]]><!--" + unclosed + "-->") + "<?pi " + unclosed + "?>",
            ""},
    };
    // A reference search in CDATA, a comment or an instruction costs nothing, so even three runs
    // of `unclosed` there are let through.
    for (const auto& c: cases)
        EXPECT_EQ(c.refusal, xml::markupRefusal(c.text)) << "case: " << c.name;
}

// The expected values are twice the number of "<", plus the number of "=", plus one. For "<a><b
// c=\"1\"/>x</a>" that is 2*3 + 1 + 1 = 8, and "<a></b>" gives 2*2 + 1 = 5 even though it fails to
// parse. A refused text keeps 0.
TEST(MarkupBounds, DocumentTellsAtMostHowManyNodesItsParseMade)
{
    const std::string references = "<a>" + repeated("&#233;", 100) + "</a>";
    const struct
    {
        const char* name;
        std::string text;
        size_t nodesAtMost;
    } cases[] = {
        // Two "<" and one "=" a node at most: a, b, its attribute and the text make four.
        {"a small tree", "<a><b c=\"1\"/>x</a>", 2 * 3 + 1 + 1},
        // Counted exactly for its references, it is judged by its bytes all the same.
        {"a text that is counted", references, 2 * 2 + 1},
        {"a refused text", root(repeated("<a/>", 70000)), 0},
        {"a text that does not parse", "<a></b>", 2 * 2 + 1},
    };
    // One capture is held for the whole loop, so the lines written for the refused and unparsable
    // cases are taken up by it.
    test::LogCapture log;
    for (const auto& c: cases)
    {
        xml::Document document(c.text);
        EXPECT_EQ(0u, document.nodesAtMost()) << "case: " << c.name; //< Not parsed yet.
        // The bound is set by open(). A refused text leaves it at 0, which the "a refused text"
        // case checks.
        document.open();
        EXPECT_EQ(c.nodesAtMost, document.nodesAtMost()) << "case: " << c.name;
    }
}
