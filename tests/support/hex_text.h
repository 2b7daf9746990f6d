// Bytes as hexadecimal text: the stand-in's control lines, key names, test
// expectations. No OS and no OpenSSL, so Windows test programs use it too.
#pragma once

#include <string>

namespace test_support {

enum class hex_case { lower, upper };

// Two digits a byte, no separators. Bytes: any range of std::byte or of an
// 8-bit unsigned integer type.
template <class Bytes> std::string hex_text(const Bytes& bytes, hex_case c = hex_case::lower)
{
    const char* digits = c == hex_case::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (const auto b : bytes) {
        const auto v = static_cast<unsigned char>(b);
        out += digits[v >> 4];
        out += digits[v & 0x0f];
    }
    return out;
}

} // namespace test_support
