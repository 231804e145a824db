/*
 * Provides the text helpers that camera replies pass through. findKey searches with memchr for one
 * chosen byte of a key before falling back to a plain search. preprocessedOffset skips a byte
 * order mark, blanks and stray text before the first tag. xml::Document parses that remainder with
 * tinyxml2 on its first open(), after judgeMarkup approves it. The parse result is cached in the
 * document, so later calls reuse it.
 */
#include "Network/netUtils.h"

#include <cstring>
#include <utility>

#include "Network/xml_reading.h"
#include "log.h"

namespace netUtils {

// The standard Base64 alphabet: index 0 is 'A' and index 63 is '/'.
const std::string base64_chars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

const std::string kLogTag = "netUtils";

using nx::vms_server_plugins::analytics::Vigrel::escapeForLog;

} // namespace

// Example: key "<Foo>" with anchor 1 makes memchr look for 'F', then each hit compares the five
// bytes that start one byte earlier.
size_t findKey(std::string_view text, const SearchKey& key, size_t from)
{
    // A few candidates that fail cost less than the plain search's stops at every first byte.
    constexpr int kFailedCandidatesBeforePlainSearch = 8;

    const size_t length = key.text.size();
    // Written as a subtraction so that from plus length cannot overflow.
    if (from > text.size() || length > text.size() - from)
        return std::string_view::npos;
    // An anchor outside the key, including any anchor on an empty key, falls back to the plain
    // search.
    if (key.anchor >= length)
        return text.find(key.text, from);

    const char rareByte = key.text[key.anchor];
    const char* const begin = text.data();
    // Example: text size 10, key length 3 and anchor 1 give last = begin + 8, the final spot where
    // the key still fits.
    const char* const last = begin + (text.size() - length) + key.anchor; //< Last place of it.
    const char* at = begin + from + key.anchor;
    for (int failed = 0; failed < kFailedCandidatesBeforePlainSearch; ++failed)
    {
        if (at > last)
            return std::string_view::npos;
        // The length includes last itself, hence the plus one.
        at = static_cast<const char*>(
            std::memchr(at, rareByte, static_cast<size_t>(last - at) + 1));
        if (!at)
            return std::string_view::npos;
        const char* const candidate = at - key.anchor;
        if (std::memcmp(candidate, key.text.data(), length) == 0)
            return static_cast<size_t>(candidate - begin);
        ++at;
    }
    // Resumes at the candidate just after the last failed one, so no place is skipped or checked
    // twice.
    return text.find(key.text, static_cast<size_t>(at - key.anchor - begin));
}

// Example: a byte order mark followed by "  junk<a/>" gives the offset of "<a/>". Without any '<',
// the offset stays at the first non-blank byte, or just after the mark.
size_t preprocessedOffset(std::string_view input)
{
    size_t offset = 0;
    if (input.substr(0, xml::kByteOrderMark.size()) == xml::kByteOrderMark)
        offset = xml::kByteOrderMark.size();

    const auto firstNonBlank = input.find_first_not_of(" \t\r\n", offset);
    if (firstNonBlank != std::string_view::npos)
        offset = firstNonBlank;

    // The size test comes first so that input[offset] is never read past the end.
    if (offset == input.size() || input[offset] != '<')
    {
        const auto firstTag = input.find('<', offset);
        if (firstTag != std::string_view::npos)
            offset = firstTag;
    }
    return offset;
}

std::string preprocessXmlData(const std::string& input)
{
    return input.substr(preprocessedOffset(input));
}

namespace xml {

namespace {

/** The text as a C string reads it: up to a NUL byte. */
std::string_view upToNul(std::string_view text)
{
    // strnlen is bounded by the size because a string_view need not end in NUL; the empty test
    // avoids touching its data pointer.
    return text.empty() ? text : text.substr(0, strnlen(text.data(), text.size()));
}

} // namespace

// The document's own parser expands entities and keeps white space; m_document refers to that
// parser for this object's life.
Document::Document(std::string_view input):
    m_input(input),
    m_offset(preprocessedOffset(input)),
    m_ownParser(std::in_place, /*processEntities*/ true, tinyxml2::PRESERVE_WHITESPACE),
    m_document(*m_ownParser)
{
}

// The caller's parser is borrowed, not owned, and must outlive this document.
Document::Document(std::string_view input, tinyxml2::XMLDocument& parser):
    m_input(input),
    m_offset(preprocessedOffset(input)),
    m_document(parser)
{
}

// Lives here so that the parsers' failure lines carry this source's print prefix.
const Element* Document::open()
{
    // The parse runs only on the first call; later calls return the cached root, or log the cached
    // failure again and return null.
    if (!m_parsed)
    {
        m_parsed = true;
        // Cut at the first NUL, so tinyxml2 sees the same bytes a C-string reader would.
        const std::string_view text = upToNul(parsedText());
        MarkupVerdict verdict = xml::judgeMarkup(text);
        m_refusal = std::move(verdict.refusal);
        m_nodesAtMost = verdict.nodesAtMost;
        // A refusal from judgeMarkup short-circuits the test, so refused text never reaches
        // tinyxml2.
        m_failed = !m_refusal.empty()
            || m_document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS;
        if (!m_failed)
            m_root = m_document.FirstChildElement();
    }
    if (m_failed)
    {
        // The library's error text quotes parts of the document: both lines carry camera text.
        const std::string cause =
            m_refusal.empty() ? escapeForLog(m_document.ErrorStr()) : m_refusal;
        VIGREL_LOG(kLogTag, "Failed to parse XML data: " + cause);
        VIGREL_DEBUG_LOG(kLogTag, "XML data: " + escapeForLog(std::string(upToNul(m_input))));
        return nullptr;
    }
    // A successful parse with no element still returns null, after this line is logged.
    if (!m_root)
        VIGREL_LOG(kLogTag, "Invalid XML format: No root element.");
    return m_root;
}

} // namespace xml

} // namespace netUtils
