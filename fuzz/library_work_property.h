#pragma once

// The fuzz property on the XML library's work: within the bound of library_work_bound.h for every
// text that is not refused. The work also marks coverage, so that the fuzzer keeps the inputs
// that cost more than any before.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "../tests/support/library_work.h"
#include "../tests/support/library_work_bound.h"

namespace fuzz {

using test::WorkBound;

namespace detail {

// Coverage by the cost: libFuzzer keeps an input only for new coverage, which the cost alone is
// not. So each function's work marks a bucket of its share of the bound, in steps of a quarter of
// a power of two, and one of its size, a power of two each; each bucket is a function of its own,
// so that a text that costs more than any before, in all or per byte, reaches new code and is
// kept to grow further. (From the single seed `<r a="&#" a=""/>`, with the bound on the
// reference search taken out, the configuration target found a text past the bound in 13 to
// 31 s, the pushed documents' in 1 to 2.5 min, three runs each; without these marks neither did
// in 3 min.)
constexpr size_t kRows = test::kBoundRows;
constexpr uint64_t kShareScale = 256; //< The bound is work 256 here.
constexpr unsigned kStepBits = 2; //< 4 steps a power of two.
constexpr size_t kBuckets = 1 + 10 * (1u << kStepBits); //< Shares up to 4 times the bound.

inline volatile size_t g_lastBucket = 0;

template<size_t Row, size_t Bucket>
[[gnu::noinline]] void reachedBucket()
{
    g_lastBucket = Row * kBuckets + Bucket;
}

template<size_t Row, size_t... Bucket>
constexpr std::array<void (*)(), kBuckets> bucketsOfRow(std::index_sequence<Bucket...>)
{
    return {&reachedBucket<Row, Bucket>...};
}

template<size_t... Row>
constexpr std::array<std::array<void (*)(), kBuckets>, sizeof...(Row)> bucketTable(
    std::index_sequence<Row...>)
{
    return {bucketsOfRow<Row>(std::make_index_sequence<kBuckets>())...};
}

inline unsigned bitWidth(uint64_t value)
{
    unsigned width = 0;
    while (width < 64 && (value >> width) != 0)
        ++width;
    return width;
}

inline size_t bucket(size_t index)
{
    return index < kBuckets ? index : kBuckets - 1;
}

/** 0 for no work, then kStepBits more bits after the highest of the work against the bound. */
inline size_t shareBucket(uint64_t work, uint64_t bound)
{
    const uint64_t scaled = work * kShareScale / bound;
    if (scaled == 0)
        return 0;
    const unsigned width = bitWidth(scaled);
    const uint64_t mask = (1u << kStepBits) - 1;
    const uint64_t step = width > kStepBits ? (scaled >> (width - 1 - kStepBits)) & mask
                                            : (scaled << (kStepBits + 1 - width)) & mask;
    return bucket(1 + (width - 1) * (size_t(1) << kStepBits) + step);
}

inline void markCoverage(size_t row, uint64_t work, uint64_t bound)
{
    // The shares' rows, then the sizes'.
    static constexpr auto kTable = bucketTable(std::make_index_sequence<2 * kRows>());
    if (bound > 0)
        kTable[row][shareBucket(work, bound)]();
    kTable[kRows + row][bucket(bitWidth(work))]();
}

/**
 * The largest share of its bound that each function reached, in thousandths, and at which
 * size: written when the fuzzer ends, where QARC_FUZZ_WORK_REPORT is set.
 */
struct HighestShares
{
    std::array<uint64_t, kRows> perMille{};
    std::array<size_t, kRows> size{};

    void note(size_t row, uint64_t work, uint64_t bound, size_t bytes)
    {
        const uint64_t share = bound == 0 ? (work == 0 ? 0 : 1001) : work * 1000 / bound;
        if (share > perMille[row])
        {
            perMille[row] = share;
            size[row] = bytes;
        }
    }

    ~HighestShares()
    {
        if (!std::getenv("QARC_FUZZ_WORK_REPORT"))
            return;
        for (size_t row = 0; row < kRows; ++row)
        {
            std::fprintf(stderr, "library work: %s at most %.3f of its bound (at %zu bytes)\n",
                test::nameOfRow(row), static_cast<double>(perMille[row]) / 1000.0, size[row]);
        }
    }
};

inline HighestShares& highestShares()
{
    static HighestShares shares;
    return shares;
}

[[noreturn]] inline void reportPastBound(
    const char* what, uint64_t work, const WorkBound& bound, const test::ParseWork& parse)
{
    std::fprintf(stderr,
        "library work past its bound: %s %llu > %llu a byte of %zu bytes + %llu; all: %s\n", what,
        static_cast<unsigned long long>(work), static_cast<unsigned long long>(bound.perByte),
        parse.size, static_cast<unsigned long long>(bound.perParse),
        test::describe(parse.work).c_str());
    std::abort();
}

} // namespace detail

/** Aborts when the library's work on a text that is not refused passes its bound. */
inline void checkLibraryWork(std::string_view text)
{
    const test::ParseWork parse = test::parseAndReadEveryValue(text);
    if (!parse.refusal.empty())
        return;
    for (size_t row = 0; row < detail::kRows; ++row)
    {
        const uint64_t work = test::workOfRow(parse.work, row);
        const WorkBound& bound = test::boundOfRow(row);
        const uint64_t most = bound.of(parse.size);
        detail::markCoverage(row, work, most);
        detail::highestShares().note(row, work, most, parse.size);
        if (work > most)
            detail::reportPastBound(test::nameOfRow(row), work, bound, parse);
    }
}

} // namespace fuzz
