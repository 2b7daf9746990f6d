// Conversions of the texts that CNG hands the provider.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf.h"

namespace conversion {

// Upper-case hexadecimal text to bytes. Throws std::invalid_argument with
// "conversion::to_bin | invalid len" or "conversion::to_byte | invalid char".
std::vector<std::byte> to_bin(std::string_view text);

// One byte from its two upper-case hexadecimal digits.
std::byte to_byte(char high, char low);

// UTF-16 to UTF-8; ill-formed input (an unpaired surrogate) gives the text
// "conversion error". Never throws for bad input.
std::string to_utf8(platform::wide_string_view text);

} // namespace conversion
