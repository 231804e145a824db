/*
 * Implements an immutable JSON value together with its text form. A non-null Json holds a pointer
 * to a const Value built once by makeValue, while a default or null Json holds none, and the
 * accessors fall back to static empties when the type does not match, so a wrong-type read still
 * returns a valid reference. Json::parse runs a recursive-descent Parser that records the first
 * error into the caller's string and returns a null Json. dump writes the value back with
 * locale-independent numbers: integers exactly and doubles with 17 significant digits.
 */
#include "json.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <locale.h>

namespace nx::kit::detail::json11 {

// The single payload behind a Json; only the fields for its type mean anything. An int-built
// number fills both integer and number, so number_value and int_value read it without conversion,
// while a double-built one leaves isInteger false.
struct Json::Value
{
    Type type = NUL;
    bool isInteger = false;
    double number = 0;
    int integer = 0;
    bool boolean = false;
    std::string text;
    array items;
    object members;
};

namespace {

// These targets for wrong-type accessor calls are static so that the returned reference outlives
// the call; nullJson serves operator[] for absent items.
const std::string& emptyString()
{
    static const std::string value;
    return value;
}

const Json::array& emptyArray()
{
    static const Json::array value;
    return value;
}

const Json::object& emptyObject()
{
    static const Json::object value;
    return value;
}

const Json& nullJson()
{
    static const Json value;
    return value;
}

// Fills the Value while it is still mutable, then hands it out as a pointer to const, so no
// accessor can change it later.
template<typename Fill>
std::shared_ptr<const Json::Value> makeValue(Json::Type type, Fill fill)
{
    auto value = std::make_shared<Json::Value>();
    value->type = type;
    fill(*value);
    return value;
}

void dumpString(const std::string& text, std::string& out)
{
    out += '"';
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20)
                {
                    char escaped[8];
                    std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                    out += escaped;
                }
                else
                {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// Numbers are written and read independently of the host's locale: a host that sets a
// locale with a decimal comma must still get (and give) valid JSON.
constexpr int kDoublePrecision = 17;

// Infinity and NaN have no JSON form and are written as null. Doubles use 17 significant digits,
// enough to read back the same double, e.g. 0.1 gives 0.10000000000000001. std::to_chars never
// consults the locale, and 64 bytes hold either form.
void dumpNumber(const Json::Value& value, std::string& out)
{
    if (!value.isInteger && !std::isfinite(value.number))
    {
        out += "null";
        return;
    }
    char buffer[64];
    const auto result = value.isInteger
        ? std::to_chars(buffer, buffer + sizeof(buffer), value.integer)
        : std::to_chars(buffer, buffer + sizeof(buffer), value.number,
            std::chars_format::general, kDoublePrecision);
    out.append(buffer, result.ptr);
}

/** strtod as in the "C" locale. */
double parseDouble(const std::string& text)
{
    // The C locale object is created once and kept for the process; if creating it fails, plain
    // strtod is used and follows the current locale. The end pointer is not checked because
    // parseNumber passes only text it has already matched.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return cLocale ? strtod_l(text.c_str(), nullptr, cLocale)
        : std::strtod(text.c_str(), nullptr);
}

/** Recursive-descent parser of standard JSON with a nesting limit. */
class Parser
{
public:
    Parser(const std::string& text, std::string& err, JsonParse strategy):
        m_text(text), m_err(err), m_comments(strategy == JsonParse::COMMENTS)
    {
    }

    // Anything after the value other than blanks (and comments, in COMMENTS mode) fails the parse,
    // e.g. "1 2" reports unexpected trailing '2'.
    Json parseDocument()
    {
        Json result = parseValue(0);
        if (m_failed)
            return Json();
        skipBlanks();
        if (m_failed)
            return Json();
        if (m_pos != m_text.size())
            return fail("unexpected trailing " + describe(m_text[m_pos]));
        return result;
    }

private:
    // Bounds the recursion so that deeply nested input fails with a message instead of exhausting
    // the stack. The top-level value is depth 0, so 201 nested brackets still parse and a value at
    // depth 201 fails.
    static constexpr int kMaxDepth = 200;

    // Printable ASCII is quoted, e.g. 'x'; any other byte is given by number, e.g. a tab as
    // character 9.
    static std::string describe(char c)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F)
            return std::string("'") + c + "'";
        return "character " + std::to_string(byte);
    }

    // Keeps only the first message, so err names the earliest problem; m_failed is what callers
    // test in order to stop.
    Json fail(const std::string& message)
    {
        if (!m_failed)
        {
            m_err = message;
            m_failed = true;
        }
        return Json();
    }

    // Only the four JSON whitespace characters count as blanks, so \v and \f do not. A '/' at the
    // last position, or one not followed by '/' or '*', is left for the caller to reject.
    void skipBlanks()
    {
        for (;;)
        {
            while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t'
                || m_text[m_pos] == '\r' || m_text[m_pos] == '\n'))
            {
                ++m_pos;
            }
            if (!m_comments || m_pos + 1 >= m_text.size() || m_text[m_pos] != '/')
                return;
            if (m_text[m_pos + 1] == '/')
            {
                const auto end = m_text.find('\n', m_pos);
                m_pos = end == std::string::npos ? m_text.size() : end + 1;
            }
            else if (m_text[m_pos + 1] == '*')
            {
                const auto end = m_text.find("*/", m_pos + 2);
                if (end == std::string::npos)
                {
                    // Moving to the end keeps later position checks inside the text while callers
                    // unwind on m_failed.
                    fail("unterminated comment");
                    m_pos = m_text.size();
                    return;
                }
                m_pos = end + 2;
            }
            else
            {
                return;
            }
        }
    }

    // Dispatches on the first non-blank byte; a number must start with '-' or a digit, so "+1" and
    // ".5" fail as expected value.
    Json parseValue(int depth)
    {
        if (depth > kMaxDepth)
            return fail("exceeded maximum nesting depth");
        skipBlanks();
        if (m_failed)
            return Json();
        if (m_pos >= m_text.size())
            return fail("unexpected end of input");
        const char c = m_text[m_pos];
        if (c == '{')
            return parseObject(depth);
        if (c == '[')
            return parseArray(depth);
        if (c == '"')
        {
            std::string text;
            if (!parseString(text))
                return Json();
            return Json(std::move(text));
        }
        if (c == '-' || (c >= '0' && c <= '9'))
            return parseNumber();
        if (literal("true"))
            return Json(true);
        if (literal("false"))
            return Json(false);
        if (literal("null"))
            return Json(nullptr);
        return fail("expected value, got " + describe(c));
    }

    // Matches the word only as a prefix; what follows it is checked by the caller, so "truex"
    // passes here and then fails as trailing text or a missing ','.
    bool literal(const char* word)
    {
        const std::string text(word);
        if (m_text.compare(m_pos, text.size(), text) != 0)
            return false;
        m_pos += text.size();
        return true;
    }

    // Keys must be strings. A trailing comma, as in {"a":1,}, fails because a quote is expected
    // after each comma. A repeated key keeps its last value, since the assignment replaces the
    // earlier one.
    Json parseObject(int depth)
    {
        ++m_pos; // '{'
        Json::object members;
        skipBlanks();
        if (m_pos < m_text.size() && m_text[m_pos] == '}')
        {
            ++m_pos;
            return Json(std::move(members));
        }
        for (;;)
        {
            skipBlanks();
            if (m_failed)
                return Json();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"')
                return fail("expected '\"' in object");
            std::string key;
            if (!parseString(key))
                return Json();
            skipBlanks();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                return fail("expected ':' in object");
            ++m_pos;
            Json value = parseValue(depth + 1);
            if (m_failed)
                return Json();
            members[std::move(key)] = std::move(value);
            skipBlanks();
            if (m_pos >= m_text.size())
                return fail("unexpected end of input in object");
            if (m_text[m_pos] == '}')
            {
                ++m_pos;
                return Json(std::move(members));
            }
            if (m_text[m_pos] != ',')
                return fail("expected ',' in object, got " + describe(m_text[m_pos]));
            ++m_pos;
        }
    }

    // A trailing comma, as in [1,], fails in parseValue with expected value, got ']'. Each element
    // is parsed one level deeper than the array.
    Json parseArray(int depth)
    {
        ++m_pos; // '['
        Json::array items;
        skipBlanks();
        if (m_pos < m_text.size() && m_text[m_pos] == ']')
        {
            ++m_pos;
            return Json(std::move(items));
        }
        for (;;)
        {
            Json value = parseValue(depth + 1);
            if (m_failed)
                return Json();
            items.push_back(std::move(value));
            skipBlanks();
            if (m_pos >= m_text.size())
                return fail("unexpected end of input in array");
            if (m_text[m_pos] == ']')
            {
                ++m_pos;
                return Json(std::move(items));
            }
            if (m_text[m_pos] != ',')
                return fail("expected ',' in array, got " + describe(m_text[m_pos]));
            ++m_pos;
        }
    }

    // Encodes in one to four bytes, e.g. U+00E9 becomes 0xC3 0xA9, because 0xE9 >> 6 is 3 and 0xE9
    // & 0x3F is 0x29. A surrogate pair yields at most 0x10FFFF.
    static void appendUtf8(unsigned long codePoint, std::string& out)
    {
        if (codePoint < 0x80)
        {
            out += static_cast<char>(codePoint);
        }
        else if (codePoint < 0x800)
        {
            out += static_cast<char>(0xC0 | (codePoint >> 6));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        }
        else if (codePoint < 0x10000)
        {
            out += static_cast<char>(0xE0 | (codePoint >> 12));
            out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (codePoint >> 18));
            out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }

    // Reads exactly four hex digits of either case, e.g. "00e9" gives 0xE9. m_pos advances even
    // when a digit is bad, so the surrogate path restores it itself.
    bool readHex4(unsigned long& value)
    {
        if (m_pos + 4 > m_text.size())
            return false;
        value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const char c = m_text[m_pos++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned long>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned long>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned long>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Called with m_pos on the opening quote; it leaves m_pos after the closing one. Raw bytes
    // below 0x20 fail, and bytes at or above 0x80 are copied without UTF-8 checks.
    bool parseString(std::string& out)
    {
        ++m_pos; // opening quote
        for (;;)
        {
            if (m_pos >= m_text.size())
            {
                fail("unexpected end of input in string");
                return false;
            }
            const char c = m_text[m_pos++];
            if (c == '"')
                return true;
            if (static_cast<unsigned char>(c) < 0x20)
            {
                fail("unescaped " + describe(c) + " in string");
                return false;
            }
            if (c != '\\')
            {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
            {
                fail("unexpected end of input in string");
                return false;
            }
            const char escape = m_text[m_pos++];
            switch (escape)
            {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u':
                {
                    unsigned long codePoint = 0;
                    if (!readHex4(codePoint))
                    {
                        fail("bad \\u escape in string");
                        return false;
                    }
                    if (codePoint >= 0xD800 && codePoint <= 0xDBFF
                        && m_text.compare(m_pos, 2, "\\u") == 0)
                    {
                        const size_t saved = m_pos;
                        m_pos += 2;
                        unsigned long low = 0;
                        if (readHex4(low) && low >= 0xDC00 && low <= 0xDFFF)
                            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                        else
                            m_pos = saved;
                    }
                    appendUtf8(codePoint, out);
                    break;
                }
                default:
                    fail("invalid escape " + describe(escape) + " in string");
                    return false;
            }
        }
    }

    // Follows the JSON grammar: no leading '+', no digits after a leading 0, and at least one
    // digit after '.' and after the exponent mark. So "01" reads as 0, and the '1' then fails as
    // trailing text.
    Json parseNumber()
    {
        const size_t start = m_pos;
        if (m_text[m_pos] == '-')
            ++m_pos;
        if (m_pos >= m_text.size())
            return fail("invalid number");
        if (m_text[m_pos] == '0')
            ++m_pos;
        else if (m_text[m_pos] >= '1' && m_text[m_pos] <= '9')
            skipDigits();
        else
            return fail("invalid number");
        bool integral = true;
        if (m_pos < m_text.size() && m_text[m_pos] == '.')
        {
            integral = false;
            ++m_pos;
            if (!skipDigits())
                return fail("at least one digit required in fractional part");
        }
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E'))
        {
            integral = false;
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
                ++m_pos;
            if (!skipDigits())
                return fail("at least one digit required in exponent");
        }
        const std::string text = m_text.substr(start, m_pos - start);
        // Limiting the text to ten characters keeps strtoll far from overflow, and the int range
        // check then decides. For example, "2147483647" becomes an int, while "4294967296" and the
        // 11-character "-2147483648" become doubles.
        if (integral && m_pos - start <= 10)
        {
            const long long value = std::strtoll(text.c_str(), nullptr, 10);
            if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                return Json(static_cast<int>(value));
        }
        return Json(parseDouble(text));
    }

    bool skipDigits()
    {
        const size_t start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
            ++m_pos;
        return m_pos > start;
    }

    const std::string& m_text;
    std::string& m_err;
    const bool m_comments;
    size_t m_pos = 0;
    bool m_failed = false;
};

} // namespace

Json::Json() noexcept = default;
// Both constructors leave the value empty, which type() reports as NUL.
Json::Json(std::nullptr_t) noexcept {}

Json::Json(double value):
    m_value(makeValue(NUMBER, [&](Value& v) { v.number = value; }))
{
}

// Sets number as well, so number_value and comparisons with double-built values work.
Json::Json(int value):
    m_value(makeValue(NUMBER, [&](Value& v) {
        v.number = value;
        v.integer = value;
        v.isInteger = true;
    }))
{
}

Json::Json(bool value): m_value(makeValue(BOOL, [&](Value& v) { v.boolean = value; })) {}

Json::Json(const std::string& value):
    m_value(makeValue(STRING, [&](Value& v) { v.text = value; }))
{
}

Json::Json(std::string&& value):
    m_value(makeValue(STRING, [&](Value& v) { v.text = std::move(value); }))
{
}

// A null pointer yields an empty string, not a null value.
Json::Json(const char* value): Json(std::string(value ? value : "")) {}

Json::Json(const array& values):
    m_value(makeValue(ARRAY, [&](Value& v) { v.items = values; }))
{
}

Json::Json(array&& values):
    m_value(makeValue(ARRAY, [&](Value& v) { v.items = std::move(values); }))
{
}

Json::Json(const object& values):
    m_value(makeValue(OBJECT, [&](Value& v) { v.members = values; }))
{
}

Json::Json(object&& values):
    m_value(makeValue(OBJECT, [&](Value& v) { v.members = std::move(values); }))
{
}

Json::Type Json::type() const { return m_value ? m_value->type : NUL; }
bool Json::is_integer() const { return m_value && m_value->type == NUMBER && m_value->isInteger; }

double Json::number_value() const
{
    return type() == NUMBER ? m_value->number : 0;
}

// A double is truncated toward zero when it lies in int range, e.g. 2.9 gives 2 and -2.9 gives -2.
// Values out of range give 0, and so does NaN, which fails both comparisons.
int Json::int_value() const
{
    if (type() != NUMBER)
        return 0;
    if (m_value->isInteger)
        return m_value->integer;
    const double value = m_value->number;
    if (!(value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()))
        return 0;
    return static_cast<int>(value);
}

bool Json::bool_value() const { return type() == BOOL && m_value->boolean; }

const std::string& Json::string_value() const
{
    return type() == STRING ? m_value->text : emptyString();
}

const Json::array& Json::array_items() const
{
    return type() == ARRAY ? m_value->items : emptyArray();
}

const Json::object& Json::object_items() const
{
    return type() == OBJECT ? m_value->members : emptyObject();
}

// An out-of-range index or a non-array gives the static null value rather than failing.
const Json& Json::operator[](size_t i) const
{
    const auto& items = array_items();
    return i < items.size() ? items[i] : nullJson();
}

const Json& Json::operator[](const std::string& key) const
{
    const auto& members = object_items();
    const auto it = members.find(key);
    return it != members.end() ? it->second : nullJson();
}

// Appends to out rather than replacing it. Arrays and objects use ", " and ": " as separators, and
// members come out in the order the object container iterates them.
void Json::dump(std::string& out) const
{
    switch (type())
    {
        case NUL:
            out += "null";
            return;
        case NUMBER:
            dumpNumber(*m_value, out);
            return;
        case BOOL:
            out += m_value->boolean ? "true" : "false";
            return;
        case STRING:
            dumpString(m_value->text, out);
            return;
        case ARRAY:
        {
            out += '[';
            bool first = true;
            for (const auto& item: m_value->items)
            {
                if (!first)
                    out += ", ";
                first = false;
                item.dump(out);
            }
            out += ']';
            return;
        }
        case OBJECT:
        {
            out += '{';
            bool first = true;
            for (const auto& [name, value]: m_value->members)
            {
                if (!first)
                    out += ", ";
                first = false;
                dumpString(name, out);
                out += ": ";
                value.dump(out);
            }
            out += '}';
            return;
        }
    }
}

// err is cleared first, so it is empty after a successful parse; on failure the result is null and
// err holds the first message.
Json Json::parse(const std::string& in, std::string& err, JsonParse strategy)
{
    err.clear();
    Parser parser(in, err, strategy);
    return parser.parseDocument();
}

bool Json::operator==(const Json& other) const
{
    // Two Jsons holding the same Value are equal without a deep comparison.
    if (m_value == other.m_value)
        return true;
    if (type() != other.type())
        return false;
    switch (type())
    {
        case NUL: return true;
        // Numbers compare as doubles, so Json(1) equals Json(1.0); a NaN equals only the very same
        // Value.
        case NUMBER: return number_value() == other.number_value();
        case BOOL: return bool_value() == other.bool_value();
        case STRING: return string_value() == other.string_value();
        // Containers compare element by element, recursing through this operator.
        case ARRAY: return array_items() == other.array_items();
        case OBJECT: return object_items() == other.object_items();
    }
    return false;
}

} // namespace nx::kit::detail::json11
