/*
 * Holds a 16-byte identifier and converts it to and from hexadecimal text. Parsing gives the
 * default, all-zero Uuid for any text it rejects.
 */
#include "uuid.h"

namespace nx::sdk {

// True only when each of the 16 bytes is zero.
bool Uuid::isNull() const
{
    for (const auto byte: m_bytes)
    {
        if (byte != 0)
            return false;
    }
    return true;
}

namespace UuidHelper {

namespace {

// Gives -1 for any character that is not a hexadecimal digit, in either case.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

Uuid fromStdString(const std::string& text)
{
    std::array<uint8_t, Uuid::kSize> bytes{};
    int digits = 0;
    for (const char c: text)
    {
        if (c == '-' || c == '{' || c == '}')
            continue;
        const int value = hexValue(c);
        // Rejects a 33rd digit here, before it would index bytes[16].
        if (value < 0 || digits >= Uuid::kSize * 2)
            return Uuid();
        auto& byte = bytes[static_cast<size_t>(digits / 2)];
        // An even digit overwrites the byte with its high nibble and an odd one ORs in the low
        // nibble: "3f" gives 0x30, then 0x3f.
        byte = static_cast<uint8_t>(digits % 2 == 0 ? value << 4 : byte | value);
        ++digits;
    }
    if (digits != Uuid::kSize * 2)
        return Uuid();
    return Uuid(bytes);
}

std::string toStdString(const Uuid& uuid)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < Uuid::kSize; ++i)
    {
        // The hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += kDigits[uuid[i] >> 4];
        text += kDigits[uuid[i] & 0x0F];
    }
    return text;
}

} // namespace UuidHelper

} // namespace nx::sdk
