#pragma once

// A meter of the XML library's work that knows nothing of our count of markup: the calls that
// libtinyxml2 makes to the C library while it parses and reads, and the bytes each examines,
// counted on the calling thread. Its loops between those calls go unseen; each is bounded by a
// call that is seen (a text's walk by the closer's strncmp at its end, a reference's digits by
// the strchr that found its ";").
//
// The meter rewrites the library's own slots for these functions (its global offset table), so
// that only its calls reach the counting functions, which forward to what the program's lookup
// gives: the C library's, or a sanitizer's interceptor, so that the sanitizers and the fuzzer's
// hooks see every call as before. Nothing is interposed for the rest of the program.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace test {

/** The functions counted. sscanf and the snprintf family are not: see library_work.cpp. */
enum class LibraryCall
{
    memcpy,
    strchr,
    strlen,
    strncmp,
    isalpha,
    isspace,
    allocation, //< operator new and delete, plain and for arrays: calls only.
};
constexpr size_t kLibraryCalls = 7;

/** The name of the function, as in `nm`, for messages. */
const char* nameOf(LibraryCall call);

/**
 * Counts of the library's calls. The work of a call is 1 plus the bytes it examines:
 * - memcpy: the bytes copied;
 * - strlen: the string's bytes and its NUL;
 * - strchr: the bytes up to and including the one found, or the string's bytes and its NUL;
 * - strncmp: the positions compared, up to and including the first that differs or holds a
 *   NUL in both, at most the limit;
 * - isalpha, isspace: the one byte;
 * - an allocation examines none.
 */
struct LibraryWork
{
    std::array<uint64_t, kLibraryCalls> calls{};
    std::array<uint64_t, kLibraryCalls> bytes{};

    uint64_t of(LibraryCall call) const;
    uint64_t total() const;
};

LibraryWork operator-(const LibraryWork& later, const LibraryWork& earlier);

/** "memcpy 2+130, strncmp 40+81, ...": calls + bytes of each function that was called. */
std::string describe(const LibraryWork& work);

/**
 * The work of the library's calls on this thread while the scope lives; outside every scope
 * they are not counted. The first scope of a program installs the meter; it throws std::runtime_error where it cannot (the library is not
 * loaded, or a slot of the six C functions is not found).
 */
class LibraryWorkScope
{
public:
    LibraryWorkScope();
    ~LibraryWorkScope();

    LibraryWorkScope(const LibraryWorkScope&) = delete;
    LibraryWorkScope& operator=(const LibraryWorkScope&) = delete;

    /** The work since the scope began. */
    LibraryWork sofar() const;

private:
    LibraryWork m_start;
};

/** What the library did with one camera text. */
struct ParseWork
{
    size_t size = 0; //< Of the text the library is given: preprocessed, up to a NUL byte.
    std::string refusal; //< Why the plugin does not parse it; empty if it does.
    LibraryWork work; //< Of the parse, and of reading every value of its tree.
};

/**
 * Opens the text as the plugin does, with a new parser (nothing is parsed when the markup count
 * refuses it), then reads every value of the tree: every node's Value(), every element's
 * GetText(), every attribute's Name() and Value(). The parser's failure lines are written as
 * the plugin writes them.
 */
ParseWork parseAndReadEveryValue(std::string_view text);

} // namespace test
