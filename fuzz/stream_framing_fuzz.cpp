// Arbitrary bytes as the long connection's stream, cut into pieces that the leading bytes
// choose and fed through the write callback with a small buffer limit. Whatever the piece
// boundaries: every complete document within the limit comes out exactly once, in stream order
// and in the call that brings its end; a longer one comes out once as well, whole or as its own
// end; the buffer never holds more than the limit; each call takes the whole piece (nothing,
// and changes nothing, once stopped).
//
// Input: limit (2 bytes), piece scale, stop call, size count n, n piece sizes, then the stream.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <nx/kit/debug.h>

#include "../tests/support/subscriber_test_access.h"
#include "Network/subscriber.h"

namespace {

namespace Vigrel = nx::vms_server_plugins::analytics::Vigrel;
using Access = Vigrel::SubscriberTestAccess;

const std::string kDelimiter = "</config>";
constexpr size_t kHeaderBytes = 5;
constexpr size_t kLimitSpan = 8192; //< Limits from the delimiter's size up to about 8 KiB.
constexpr size_t kMaxScale = 64; //< Pieces up to 255 x 64 bytes, libcurl's 16 KiB.
constexpr size_t kMaxSizes = 16;
constexpr uint8_t kStopCalls = 32; //< A stop byte below this stops before that call.

void require(bool condition)
{
    if (!condition)
        std::abort();
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/** The complete documents of `stream` as "</config>" frames them. */
std::vector<std::string> frame(const std::string& stream)
{
    std::vector<std::string> documents;
    size_t start = 0;
    for (size_t found = stream.find(kDelimiter); found != std::string::npos;
        found = stream.find(kDelimiter, start))
    {
        documents.push_back(stream.substr(start, found + kDelimiter.size() - start));
        start = found + kDelimiter.size();
    }
    return documents;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The overflow and parser lines would flood the fuzzer's output.
    static std::ostream discard(nullptr);
    static const bool silenced = (nx::kit::debug::setStream(&discard), true);
    (void) silenced;

    if (size < kHeaderBytes)
        return 0;
    const size_t limit = kDelimiter.size() + (data[0] | (data[1] << 8)) % kLimitSpan;
    const size_t scale = 1 + data[2] % kMaxScale;
    const size_t stopBefore = data[3] < kStopCalls ? data[3] : SIZE_MAX;
    const size_t sizeCount = std::min<size_t>(1 + data[4] % kMaxSizes, size - kHeaderBytes);
    std::vector<size_t> pieceSizes;
    size_t cycle = 0;
    for (size_t i = 0; i < sizeCount; ++i)
    {
        pieceSizes.push_back(data[kHeaderBytes + i] * scale);
        cycle += pieceSizes.back();
    }
    if (cycle == 0)
        pieceSizes.assign(1, 1);
    const size_t streamStart = kHeaderBytes + sizeCount;
    const std::string stream(reinterpret_cast<const char*>(data) + streamStart, size - streamStart);

    auto subscriber = std::make_shared<Vigrel::Subscriber>();
    subscriber->init("fuzz", "http://127.0.0.1/", 0, "", "");
    Access::setMessageBufferLimit(*subscriber, limit);
    std::vector<std::string> emitted;
    Access::observeDocuments(
        *subscriber, [&emitted](const std::string& document) { emitted.push_back(document); });
    Access::setRunning(*subscriber, true);

    const std::vector<std::string> documents = frame(stream);
    std::vector<size_t> documentEnds;
    for (const std::string& document: documents)
        documentEnds.push_back((documentEnds.empty() ? 0 : documentEnds.back()) + document.size());

    size_t fed = 0; //< Bytes taken while running.
    size_t completed = 0; //< Documents that end within them.
    bool running = true;
    size_t offset = 0;
    for (size_t call = 0; offset < stream.size(); ++call)
    {
        if (call == stopBefore)
        {
            Access::setRunning(*subscriber, false);
            running = false;
        }
        const size_t pieceSize =
            std::min(pieceSizes[call % pieceSizes.size()], stream.size() - offset);
        // An exact-size copy: a read past the piece's end is a sanitizer report.
        const std::unique_ptr<char[]> piece(new char[pieceSize]);
        stream.copy(piece.get(), pieceSize, offset);
        const std::string bufferBefore = running ? std::string() : Access::buffer(*subscriber);
        const size_t emittedBefore = emitted.size();

        const size_t taken = Access::feed(*subscriber, piece.get(), pieceSize);
        offset += pieceSize;

        if (!running)
        {
            require(taken == 0);
            require(emitted.size() == emittedBefore);
            require(Access::buffer(*subscriber) == bufferBefore);
            continue;
        }
        require(taken == pieceSize);
        fed += pieceSize;
        while (completed < documentEnds.size() && documentEnds[completed] <= fed)
            ++completed;
        require(emitted.size() == completed);

        // The buffer is the end of the unfinished document, all of it while that fits.
        const std::string& buffer = Access::buffer(*subscriber);
        const size_t restSize = fed - (completed == 0 ? 0 : documentEnds[completed - 1]);
        require(buffer.size() <= limit);
        require(restSize > limit || buffer.size() == restSize);
        require(Access::frameSearchFrom(*subscriber) <= buffer.size());
        const size_t newest = std::min(buffer.size(), pieceSize);
        require(buffer.compare(buffer.size() - newest, newest, stream, fed - newest, newest) == 0);
    }

    require(emitted.size() == completed);
    for (size_t i = 0; i < completed; ++i)
    {
        if (documents[i].size() <= limit)
            require(emitted[i] == documents[i]);
        else
            require(!emitted[i].empty() && endsWith(documents[i], emitted[i]));
    }
    const size_t restStart = completed == 0 ? 0 : documentEnds[completed - 1];
    require(endsWith(stream.substr(restStart, fed - restStart), Access::buffer(*subscriber)));

    Access::setRunning(*subscriber, false); //< Never subscribed: nothing to unsubscribe.
    return 0;
}
