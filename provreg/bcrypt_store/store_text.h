// UTF-16 (the wide text of the CNG calls) to and from UTF-8 (the store file
// and the console).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bcrypt_store {

// nullopt when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8(std::u16string_view text);

// Unpaired surrogates become U+FFFD: for text that is only shown.
std::string to_utf8_lossy(std::u16string_view text);

// nullopt when the bytes are no well-formed UTF-8 (overlong forms, encoded
// surrogates, values beyond U+10FFFF, truncated sequences).
std::optional<std::u16string> to_utf16(std::string_view text);

} // namespace bcrypt_store
