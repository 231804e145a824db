#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nx::kit::detail::json11 {

enum class JsonParse { STANDARD, COMMENTS };

/**
 * An immutable JSON value. dump() writes one line: object members in ascending byte order
 * of their names as "name": value separated by ", ", array elements separated by ", ",
 * integers as integers and other numbers as printf's %.17g writes them.
 */
class Json
{
public:
    enum Type { NUL, NUMBER, BOOL, STRING, ARRAY, OBJECT };

    using array = std::vector<Json>;
    using object = std::map<std::string, Json>;

    Json() noexcept;
    Json(std::nullptr_t) noexcept;
    Json(double value);
    Json(int value);
    Json(bool value);
    Json(const std::string& value);
    Json(std::string&& value);
    Json(const char* value);
    Json(const array& values);
    Json(array&& values);
    Json(const object& values);
    Json(object&& values);

    // Keeps pointers from turning into booleans silently.
    Json(void*) = delete;

    Type type() const;
    bool is_null() const { return type() == NUL; }
    bool is_number() const { return type() == NUMBER; }
    bool is_bool() const { return type() == BOOL; }
    bool is_string() const { return type() == STRING; }
    bool is_array() const { return type() == ARRAY; }
    bool is_object() const { return type() == OBJECT; }

    /** True for a number that was made from, or parsed as, an integer. */
    bool is_integer() const;

    double number_value() const;
    int int_value() const;
    bool bool_value() const;
    const std::string& string_value() const;
    const array& array_items() const;
    const object& object_items() const;

    /** Element or member; a null value when absent or of another kind. */
    const Json& operator[](size_t i) const;
    const Json& operator[](const std::string& key) const;

    void dump(std::string& out) const;
    std::string dump() const
    {
        std::string out;
        dump(out);
        return out;
    }

    /** Parses one JSON text; on failure returns a null value and sets err. */
    static Json parse(const std::string& in, std::string& err,
        JsonParse strategy = JsonParse::STANDARD);

    bool operator==(const Json& other) const;
    bool operator!=(const Json& other) const { return !(*this == other); }

    struct Value;

private:
    std::shared_ptr<const Value> m_value;
};

} // namespace nx::kit::detail::json11
