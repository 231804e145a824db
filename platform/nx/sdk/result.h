// Result<T> and Error: how every call across the plugin boundary reports success or failure.
#pragma once

#include <utility>

#include <nx/sdk/i_string.h>
#include <nx/sdk/ptr.h>

namespace nx::sdk {

enum class ErrorCode: int
{
    noError = 0,
    networkError = -1,
    unauthorized = -2,
    internalError = -3,
    invalidParams = -4,
    notImplemented = -5,
    otherError = -100,
};

/** An error code with an optional message (shared, so an Error copies cheaply). */
class Error
{
public:
    Error() = default;
    Error(ErrorCode errorCode, Ptr<const IString> errorMessage):
        m_errorCode(errorCode), m_errorMessage(std::move(errorMessage))
    {
    }

    bool isOk() const { return m_errorCode == ErrorCode::noError; }
    ErrorCode errorCode() const { return m_errorCode; }
    /** Null when there is no message; valid while this Error (or a copy) lives. */
    const IString* errorMessage() const { return m_errorMessage.get(); }

private:
    ErrorCode m_errorCode = ErrorCode::noError;
    Ptr<const IString> m_errorMessage;
};

/**
 * A value or an error. A default Result is a success with a value-initialised value (null for
 * pointers). A ref-counted pointer value is a new reference that the receiver owns.
 */
template<class Value>
class Result
{
public:
    Result(): m_value() {}
    Result(Value value): m_value(std::move(value)) {}
    Result(Error error): m_error(std::move(error)), m_value() {}

    bool isOk() const { return m_error.isOk(); }
    const Error& error() const { return m_error; }
    const Value& value() const { return m_value; }

private:
    Error m_error;
    Value m_value;
};

template<>
class Result<void>
{
public:
    Result() = default;
    Result(Error error): m_error(std::move(error)) {}

    bool isOk() const { return m_error.isOk(); }
    const Error& error() const { return m_error; }

private:
    Error m_error;
};

} // namespace nx::sdk
