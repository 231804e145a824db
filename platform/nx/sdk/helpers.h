// Ready implementations of the text interfaces, and error() to build an Error from a text.
#pragma once

#include <exception>
#include <map>
#include <string>
#include <vector>

#include <nx/sdk/i_string.h>
#include <nx/sdk/ptr.h>
#include <nx/sdk/result.h>

namespace nx::sdk {

class String: public RefCountable<IString>
{
public:
    String() = default;
    explicit String(std::string text): m_text(std::move(text)) {}

    const char* str() const override { return m_text.c_str(); }
    void setString(std::string text) { m_text = std::move(text); }

private:
    std::string m_text;
};

class StringList: public RefCountable<IStringList>
{
public:
    int count() const override { return static_cast<int>(m_items.size()); }

    const char* at(int index) const override
    {
        return inRange(index) ? m_items[static_cast<size_t>(index)].c_str() : nullptr;
    }

    void addString(std::string text) { m_items.push_back(std::move(text)); }

private:
    bool inRange(int index) const { return index >= 0 && index < count(); }

    std::vector<std::string> m_items;
};

/** Keys in ascending byte order; setItem replaces the value of an existing key. */
class StringMap: public RefCountable<IStringMap>
{
public:
    int count() const override { return static_cast<int>(m_items.size()); }
    const char* key(int index) const override;
    const char* value(int index) const override;
    const char* value(const char* key) const override;

    void setItem(const std::string& key, std::string value) { m_items[key] = std::move(value); }
    void clear() { m_items.clear(); }

private:
    const std::pair<const std::string, std::string>* itemAt(int index) const;

    std::map<std::string, std::string> m_items;
};

/** An Error with its message as a new String. */
inline Error error(ErrorCode errorCode, const std::string& message)
{
    return Error(errorCode, makePtr<String>(message));
}

namespace detail {

/** Runs the body; an exception becomes an internalError result, so none reaches the host. */
template<class Value, class Body>
Result<Value> resultOrError(const Body& body)
{
    try
    {
        return body();
    }
    catch (const std::exception& e)
    {
        return error(ErrorCode::internalError, e.what());
    }
    catch (...)
    {
        return error(ErrorCode::internalError, "Unknown exception");
    }
}

/**
 * Calls `(object->*fill)(&result, args...)` with a default (successful) result and returns
 * that result: how the helper bases serve a host call through a plugin's virtual operation.
 */
template<class Value, class Object, class Fill, class... Args>
Result<Value> filledResult(Object* object, Fill fill, Args... args)
{
    return resultOrError<Value>(
        [&]()
        {
            Result<Value> result;
            (object->*fill)(&result, args...);
            return result;
        });
}

} // namespace detail

/** Copies every entry of a map (null gives an empty copy). */
std::map<std::string, std::string> toStdMap(const IStringMap* map);

} // namespace nx::sdk
