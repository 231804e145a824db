#pragma once

// The number rules written the plain way, std::stoi, std::stoll and std::stof on a copy of the
// text inside try/catch: the yardstick that the tests and the fuzzer compare the readers with.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace test {

template<typename T, typename Convert>
std::optional<T> referenceConversion(const char* text, Convert convert)
{
    if (!text)
        return std::nullopt;
    try
    {
        return static_cast<T>(convert(std::string(text)));
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

inline std::optional<int32_t> referenceToInt(const char* text)
{
    return referenceConversion<int32_t>(text, [](const std::string& s) { return std::stoi(s); });
}

inline std::optional<int64_t> referenceToInt64(const char* text)
{
    return referenceConversion<int64_t>(text, [](const std::string& s) { return std::stoll(s); });
}

inline std::optional<float> referenceToFloat(const char* text)
{
    return referenceConversion<float>(text, [](const std::string& s) { return std::stof(s); });
}

} // namespace test
