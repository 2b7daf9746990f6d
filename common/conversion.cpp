/*
 * Turns upper-case hexadecimal text into bytes and UTF-16 text into UTF-8. to_bin checks the
 * length and hands each pair of characters to to_byte, which looks up both digits in hex_digits.
 */
#include "conversion.h"

#include <stdexcept>

#include "platform/utf.h"

namespace conversion {

namespace {

constexpr std::string_view hex_digits = "0123456789ABCDEF";

unsigned digit_value(char c)
{
    // A digit's value is its position in hex_digits, so lower-case letters and every other
    // character throw.
    const auto pos = hex_digits.find(c);
    if (pos == std::string_view::npos)
        throw std::invalid_argument("conversion::to_byte | invalid char");
    return static_cast<unsigned>(pos);
}

} // namespace

std::byte to_byte(char high, char low)
{
    const unsigned lo = digit_value(low);
    const unsigned hi = digit_value(high);
    // For example, 'A' and '7' give 10 * 16 + 7 = 167.
    return static_cast<std::byte>(hi * 16 + lo);
}

std::vector<std::byte> to_bin(std::string_view text)
{
    // An odd length such as "ABC" throws before any byte is made.
    if (text.size() % 2 != 0)
        throw std::invalid_argument("conversion::to_bin | invalid len");
    std::vector<std::byte> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(to_byte(text[i], text[i + 1]));
    return bytes;
}

std::string to_utf8(platform::wide_string_view text)
{
    // Empty input returns early, so a zero length below can only mean a failed conversion.
    if (text.empty())
        return {};
    static const std::string conversion_error = "conversion error";
    const int length = platform::utf8_length(text);
    if (length == 0)
        return conversion_error;
    std::string out(static_cast<std::size_t>(length), '\0');
    if (platform::utf16_to_utf8(text, out.data(), length) == 0)
        return conversion_error;
    return out;
}

} // namespace conversion
