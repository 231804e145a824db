#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace nx::sdk {

/** A 16-byte identifier. */
class Uuid
{
public:
    static constexpr int kSize = 16;

    Uuid() { m_bytes.fill(0); }
    explicit Uuid(const std::array<uint8_t, kSize>& bytes): m_bytes(bytes) {}

    const std::array<uint8_t, kSize>& bytes() const { return m_bytes; }
    uint8_t operator[](int i) const { return m_bytes[static_cast<size_t>(i)]; }
    bool isNull() const;

    bool operator==(const Uuid& other) const { return m_bytes == other.m_bytes; }
    bool operator!=(const Uuid& other) const { return m_bytes != other.m_bytes; }
    bool operator<(const Uuid& other) const { return m_bytes < other.m_bytes; }

private:
    std::array<uint8_t, kSize> m_bytes;
};

namespace UuidHelper {

/**
 * Reads hexadecimal digit pairs from the left into bytes 0..15 (byte 0 = digits 1 and 2),
 * skipping hyphens and braces. A text that does not hold exactly 32 hexadecimal digits
 * gives the null Uuid.
 */
Uuid fromStdString(const std::string& text);

/** 36 characters, lower-case hexadecimal grouped 8-4-4-4-12. */
std::string toStdString(const Uuid& uuid);

} // namespace UuidHelper

} // namespace nx::sdk
