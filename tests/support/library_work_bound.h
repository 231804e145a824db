#pragma once

// The bound on the XML library's work: a text that the plugin does not refuse costs the parse
// and the reading of every value, as the meter of the library's calls reads it, at most
// K·(n + C), n the size of the text the library is given; and each counted function stays within
// its own part of that bound.

#include <cstddef>
#include <cstdint>

#include "Network/xml_reading.h"
#include "library_work.h"

namespace test {

/** At most `perByte` work for each byte of the text, and `perParse` for the parse as a whole. */
struct WorkBound
{
    uint64_t perByte;
    uint64_t perParse;

    uint64_t of(size_t bytes) const { return perByte * bytes + perParse; }
};

struct CallBound
{
    LibraryCall call;
    WorkBound bound;
};

// The bounds, function by function, for a text within every bound of the markup count: the
// attributes of one tag, an end tag's too (kMaxAttributesPerElement); the nodes
// (kMaxNodes: no more than one item of the library's pools per byte); the character-reference
// search (kMaxReferenceSearchPerByte). A byte is charged for each call that examines it, and
// the parse for what does not grow with the text. The library stops at the first error, and
// describes it in at most 1000 bytes: twice a parse is allowed for.
constexpr uint64_t kErrorDescriptions = 2;
constexpr uint64_t kErrorDescriptionBytes = 1000;
/** The library's nesting stops at 100 levels: its list grows from 10 pointers to 160. */
constexpr uint64_t kUnlinkedListCopies = 4 + 8 * (10 + 20 + 40 + 80);

// The duplicate check compares each new attribute's name with every earlier one of its tag, each
// comparison a call and the positions up to the first that differs: for k attributes of names
// L_1..L_k, Σ over pairs of (min(L_i, L_j) + 2) ≤ (k − 1)/2 · Σ L + k(k − 1), against at least
// Σ L + 3k bytes (a name, "=" and two quotes each): at most (k − 1)/2 a byte.
constexpr uint64_t kDuplicateCheckPerByte = (netUtils::xml::kMaxAttributesPerElement + 1) / 2;

constexpr CallBound kCallBounds[kLibraryCalls] = {
    // memcpy: the copy of the text (1 a byte); a resolved reference's UTF-8, a call and at most
    // 4 bytes for at least 3 bytes of text ("&#;"); the pools' lists of blocks as they double,
    // 8 bytes a block of at least 34 items (under 1 a byte). Per parse: the text's copy, a call;
    // each error description, a call and its bytes; the list of the nodes not yet in the tree,
    // at most one a level of nesting, as it doubles.
    {LibraryCall::memcpy,
        {4, 1 + kErrorDescriptions * (1 + kErrorDescriptionBytes) + kUnlinkedListCopies}},
    // strchr: each "&#" searches from after it to the next ";" of its value or to the value's
    // end, a call and at most the count's bytes less one: in all at most the count's reference
    // search, which a text within the bound keeps to kMaxReferenceSearchPerByte a byte.
    {LibraryCall::strchr, {netUtils::xml::kMaxReferenceSearchPerByte, 0}},
    // strlen: each text, comment, CDATA section, declaration, DOCTYPE and attribute value
    // measures its closer ("-->" the longest: a call and 4 bytes), and takes at least 1 byte.
    // Per parse: the error description measured 3 times, a call and its bytes each.
    {LibraryCall::strlen, {5, 3 * kErrorDescriptions * (1 + kErrorDescriptionBytes)}},
    // strncmp: the duplicate check (above); each node tried as the 5 kinds of markup, at most 10
    // for a text's first byte, at most 17 for a node of at least 3 bytes that starts with "<"; a
    // closer tried at each of its first bytes in a comment or CDATA section, a call and at most
    // 3 positions (4); each "&" of a value that starts no character reference tried as the 5
    // entities, a call and at most 4, 3, 4, 2, 2 positions (20); an end tag's name compared with
    // its element's, a call and one more than the name's bytes (1). Per parse: the try at the end
    // of the text, and a "<" there.
    {LibraryCall::strncmp, {kDuplicateCheckPerByte + 10 + 4 + 20 + 1, 2 * (5 + 18)}},
    // isalpha: a name's first byte is tried as an attribute's start and as the name's; the byte
    // that ends a name is tried again as an attribute's start: at most twice a byte.
    {LibraryCall::isalpha, {2 * 2, 4}},
    // isspace: each byte once (the blanks skipped, and the byte that ends them). Per parse: the
    // first byte tried again after the byte order mark, and the NUL at the end.
    {LibraryCall::isspace, {2, 4}},
    // Allocations: a pool's block, made and freed, for at least 34 items. Per parse: the text's
    // copy, the error descriptions and the arrays as they double, made and freed.
    {LibraryCall::allocation, {1, 256}},
};

constexpr bool inCallOrder()
{
    for (size_t i = 0; i < kLibraryCalls; ++i)
    {
        if (static_cast<size_t>(kCallBounds[i].call) != i)
            return false;
    }
    return true;
}
static_assert(inCallOrder(), "one bound a counted function, in their order");

constexpr uint64_t kWorkPerByte = []
{
    uint64_t sum = 0;
    for (const CallBound& c: kCallBounds)
        sum += c.bound.perByte;
    return sum;
}();

/** C: the work per parse, in bytes of the text at K a byte. */
constexpr uint64_t kFixedBytes = []
{
    uint64_t sum = 0;
    for (const CallBound& c: kCallBounds)
        sum += c.bound.perParse;
    return (sum + kWorkPerByte - 1) / kWorkPerByte;
}();

/** K·(n + C). */
constexpr WorkBound kTotalBound = {kWorkPerByte, kWorkPerByte * kFixedBytes};

// The rows of the bound: each counted function, then the total.
constexpr size_t kBoundRows = kLibraryCalls + 1;

inline bool isTotalRow(size_t row)
{
    return row == kLibraryCalls;
}

inline const char* nameOfRow(size_t row)
{
    return isTotalRow(row) ? "total" : nameOf(static_cast<LibraryCall>(row));
}

inline uint64_t workOfRow(const LibraryWork& work, size_t row)
{
    return isTotalRow(row) ? work.total() : work.of(static_cast<LibraryCall>(row));
}

inline const WorkBound& boundOfRow(size_t row)
{
    return isTotalRow(row) ? kTotalBound : kCallBounds[row].bound;
}

} // namespace test
