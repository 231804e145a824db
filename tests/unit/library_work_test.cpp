// The XML library's work on hostile camera texts, read by a meter of its calls to the C library
// that knows nothing of our count of markup: a text four times as large costs the parse and the
// reading of every value at most 4.5 times as much, unless the text is refused.

#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "costly_markup.h"
#include "library_work.h"
#include "library_work_bound.h"
#include "test_support.h"

namespace {

using test::LibraryCall;
using test::repeated;

std::string root(const std::string& body)
{
    return "<r>" + body + "</r>";
}

/** ` p..p0="" p..p1="" ...`: `count` attributes whose names share a prefix of `length` bytes. */
std::string prefixedAttributes(size_t count, size_t length)
{
    const std::string prefix(length, 'p');
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += " " + prefix + std::to_string(i) + "=\"\"";
    return text;
}

std::string name(size_t length)
{
    return std::string(length, 'n');
}

std::string workOrRefusal(const test::ParseWork& parse)
{
    if (!parse.refusal.empty())
        return "refused (" + parse.refusal + ")";
    return std::to_string(parse.work.total()) + " work";
}

/**
 * Hostile texts, a family each: its text at a count of its repeated part, the count n chosen so
 * that the family's costly part outweighs the rest, and 4n within the node bound where the row
 * does not mean to pass it.
 */
struct Family
{
    const char* name;
    std::function<std::string(size_t)> text;
    size_t n;
};

std::vector<Family> hostileFamilies()
{
    const std::string bom(netUtils::xml::kByteOrderMark);
    return {
        // Tags with many attributes: each new one is compared with every earlier one.
        {"start tags of 256 attributes",
            [](size_t m) { return root(repeated("<e" + test::attributes(256) + "/>", m)); }, 60},
        {"end tags of 256 attributes",
            [](size_t m) { return root(repeated("<e></e" + test::attributes(256) + ">", m)); }, 60},
        {"end tags closed as elements", [](size_t m) { return root(repeated("</a/>", m)); },
            12000},
        {"end tags closed as elements, of 256 attributes",
            [](size_t m) { return root(repeated("</a" + test::attributes(256) + "/>", m)); }, 60},
        // Blanks, declarations, comments, CDATA, DOCTYPE.
        {"blanks in odd places",
            [](size_t m)
            {
                return root(repeated(
                    "\n\t< e \n a \r\n= \t'1'\f b\v=\"2\" \n>\n \t< \t/e \n>\t\n", m));
            },
            4000},
        {"blanks before a text", [](size_t m) { return root(std::string(m, ' ') + "x"); },
            60000},
        {"declarations",
            [](size_t m) { return repeated("<?xml version=\"1.0\"?>\n", m) + "<r/>"; }, 4000},
        {"a comment of dashes",
            [](size_t m) { return root("<!--" + std::string(m, '-') + "->"); }, 40000},
        {"comments", [](size_t m) { return root(repeated("<!-- - -->", m)); }, 8000},
        {"a CDATA section of brackets",
            [](size_t m) { return root("<![CDATA[" + std::string(m, ']') + ">"); }, 40000},
        {"CDATA sections", [](size_t m) { return root(repeated("<![CDATA[]]]>", m)); }, 8000},
        {"a long DOCTYPE",
            [](size_t m) { return "<!DOCTYPE r " + std::string(m, 'x') + "><r/>"; }, 40000},
        {"DOCTYPEs", [](size_t m) { return repeated("<!DOCTYPE r>", m) + "<r/>"; }, 4000},
        // Character references: each "&#" searches for a ";" up to the end of its value.
        {"\"&#\" never closed, in a text",
            [](size_t m) { return root("<t>" + repeated("&#", m) + "</t>"); }, 10000},
        {"\"&#x\" never closed, in a text", [](size_t m) { return root(repeated("&#x", m)); },
            8000},
        // A reference whose digits do not read moves the reading on by one byte only; "&#"
        // right before the ";" reads as one reference from the first "&#".
        {"\"&#\" closed by a far \";\"",
            [](size_t m) { return root(repeated("&#", m) + "x;"); }, 10000},
        {"\"&#\" and a far \";\" that reads", [](size_t m) { return root(repeated("&#", m) + ";"); },
            10000},
        {"\"&#\" closed by a \";\" after each 15, just within the bound",
            [](size_t m) { return root(repeated(repeated("&#", 15) + "x;", m)); }, 1000},
        {"references that resolve",
            [](size_t m)
            { return root(repeated("&#233;&#x4E2D;&amp;&lt;&gt;&quot;&apos;&#;", m)); },
            2000},
        {"ampersands of no entity", [](size_t m) { return root(std::string(m, '&')); }, 40000},
        {"\"&#\" never closed, in an attribute value",
            [](size_t m) { return "<r a=\"" + repeated("&#", m) + "\"/>"; }, 10000},
        {"\"&#x\" never closed, in many values",
            [](size_t m) { return root(repeated("<e a='&#x&#x&#x' b='&#'/>", m)); }, 4000},
        {"a duplicate attribute whose first value holds \"&#\"",
            [](size_t m) { return "<r a=\"" + repeated("&#", m) + "\" a=\"\"/>"; }, 10000},
        {"the same on an end tag",
            [](size_t m) { return "<r></r a=\"" + repeated("&#", m) + "\" a=\"\">"; }, 10000},
        // Long names.
        {"a long element name", [](size_t m) { return "<" + name(m) + "></" + name(m) + ">"; },
            40000},
        {"long names of many elements",
            [](size_t m) { return root(repeated("<" + name(64) + "/>", m)); }, 1000},
        {"attribute names that share a long prefix",
            [](size_t m) { return "<r" + prefixedAttributes(256, m) + "/>"; }, 64},
        {"end tag attribute names that share a long prefix",
            [](size_t m) { return "<r></r" + prefixedAttributes(256, m) + ">"; }, 64},
        {"tags whose attribute names share a prefix",
            [](size_t m) { return root(repeated("<e" + prefixedAttributes(256, 16) + "/>", m)); },
            16},
        // Deep nesting, unclosed constructs at the end, a byte order mark.
        {"deep nesting, again and again",
            [](size_t m) { return root(repeated(repeated("<a>", 90) + repeated("</a>", 90), m)); },
            100},
        {"nesting past the library's depth", [](size_t m) { return repeated("<a>", m); }, 10000},
        {"an unclosed comment at the end",
            [](size_t m)
            { return "<r>" + repeated("<e/>", m) + "<!--" + std::string(m, '-'); },
            8000},
        {"an unclosed CDATA section at the end",
            [](size_t m)
            { return "<r>" + repeated("<e/>", m) + "<![CDATA[" + std::string(m, ']'); },
            8000},
        {"an unclosed value at the end",
            [](size_t m)
            { return "<r>" + repeated("<e/>", m) + "<e a=\"&#" + std::string(m, 'x'); },
            8000},
        {"an unclosed tag at the end",
            [](size_t m) { return "<r>" + repeated("<e a='1'/>", m) + "<e a='1'"; }, 8000},
        {"an unclosed text at the end",
            [](size_t m) { return "<r>" + repeated("<e/>", m) + std::string(m, 'x'); }, 8000},
        {"unclosed elements at the end",
            [](size_t m) { return "<r>" + repeated("<e>x</e>", m) + repeated("<e>", 50); },
            8000},
        {"a byte order mark",
            [bom](size_t m) { return bom + root(repeated("<e a='1'>x</e>", m)); }, 4000},
        {"a byte order mark after blanks",
            [bom](size_t m) { return " \r\n\t" + bom + root(repeated("<e a='1'>x</e>", m)); },
            4000},
        {"byte order marks in a text", [bom](size_t m) { return root(repeated(bom, m)); },
            20000},
    };
}

constexpr size_t kGrowth = 4;

} // namespace

TEST(LibraryWork, CountsTheLibrarysCallsOnly)
{
    const struct
    {
        const char* name;
        std::string text;
        LibraryCall call;
        uint64_t calls;
        uint64_t bytes;
        bool atLeast; //< Other calls of the same function add to these.
    } cases[] = {
        // The search starts after "&#" or "&#x" and takes the ";" in.
        {"a decimal reference", "<t>&#233;</t>", LibraryCall::strchr, 1, 4, false},
        {"a hexadecimal reference", "<t>&#x4E2D;</t>", LibraryCall::strchr, 1, 5, false},
        {"a reference without its end", "<t>&#12</t>", LibraryCall::strchr, 1, 3, false},
        {"references in an attribute value", "<t a='&#1;&#2;'/>", LibraryCall::strchr, 2, 4,
            false},
        {"a comment resolves nothing", "<t><!-- &#1; --></t>", LibraryCall::strchr, 0, 0, false},
        {"the copy of the text", "<t/>", LibraryCall::memcpy, 1, 4, false},
        // The second name is compared with the first up to where they differ.
        {"attribute names that share 1000 bytes",
            "<t" + prefixedAttributes(2, 1000) + "/>", LibraryCall::strncmp, 1, 1001, true},
    };
    for (const auto& c: cases)
    {
        const test::ParseWork parse = test::parseAndReadEveryValue(c.text);
        const auto index = static_cast<size_t>(c.call);
        EXPECT_EQ("", parse.refusal) << "case: " << c.name;
        if (c.atLeast)
        {
            EXPECT_LE(c.calls, parse.work.calls[index]) << "case: " << c.name;
            EXPECT_LE(c.bytes, parse.work.bytes[index]) << "case: " << c.name;
        }
        else
        {
            EXPECT_EQ(c.calls, parse.work.calls[index]) << "case: " << c.name;
            EXPECT_EQ(c.bytes, parse.work.bytes[index]) << "case: " << c.name;
        }
    }

    // Our own calls to the same functions are not the library's.
    const test::LibraryWorkScope scope;
    const std::string text = "a&#;b";
    EXPECT_NE(nullptr, std::strchr(text.c_str(), ';'));
    EXPECT_EQ(text.size(), std::strlen(text.c_str()));
    EXPECT_EQ(0u, scope.sofar().total());
}

TEST(LibraryWork, GrowsLinearlyOnHostileTexts)
{
    constexpr double kMostWorkGrowth = 4.5;
    const test::LogCapture log; //< The refusals' and the failed parses' lines.
    for (const Family& c: hostileFamilies())
    {
        const test::ParseWork small = test::parseAndReadEveryValue(c.text(c.n));
        const test::ParseWork large = test::parseAndReadEveryValue(c.text(kGrowth * c.n));
        std::cout << c.name << ": n " << small.size << " bytes, " << workOrRefusal(small)
                  << "; 4n " << large.size << " bytes, " << workOrRefusal(large);
        if (!large.refusal.empty())
        {
            std::cout << "\n";
            continue;
        }
        const double growth = static_cast<double>(large.work.total())
            / static_cast<double>(std::max<uint64_t>(small.work.total(), 1));
        std::cout << ": " << growth << " times\n";
        EXPECT_EQ("", small.refusal) << "case: " << c.name;
        EXPECT_LE(growth, kMostWorkGrowth)
            << "case: " << c.name << "; at n: " << test::describe(small.work)
            << "; at 4n: " << test::describe(large.work);
    }
}

TEST(LibraryWork, StaysWithinItsBoundOnHostileTexts)
{
    // The bound that the fuzz targets assert, on texts larger than they try.
    double highestShare[test::kBoundRows] = {};
    const char* highestFamily[test::kBoundRows] = {};
    const test::LogCapture log;
    for (const Family& c: hostileFamilies())
    {
        for (const size_t count: {c.n, kGrowth * c.n})
        {
            const test::ParseWork parse = test::parseAndReadEveryValue(c.text(count));
            if (!parse.refusal.empty())
                continue;
            for (size_t row = 0; row < test::kBoundRows; ++row)
            {
                const uint64_t work = test::workOfRow(parse.work, row);
                const uint64_t bound = test::boundOfRow(row).of(parse.size);
                EXPECT_LE(work, bound) << "case: " << c.name << " at " << parse.size
                                       << " bytes, " << test::nameOfRow(row)
                                       << "; all: " << test::describe(parse.work);
                const double share = static_cast<double>(work) / static_cast<double>(bound);
                if (share > highestShare[row])
                {
                    highestShare[row] = share;
                    highestFamily[row] = c.name;
                }
            }
        }
    }
    for (size_t row = 0; row < test::kBoundRows; ++row)
    {
        std::cout << test::nameOfRow(row) << ": at most " << highestShare[row]
                  << " of its bound (" << (highestFamily[row] ? highestFamily[row] : "none")
                  << ")\n";
    }
}
