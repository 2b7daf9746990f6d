// UTF-16 to UTF-8 with the rules of WideCharToMultiByte(CP_UTF8,
// WC_ERR_INVALID_CHARS): ill-formed UTF-16 fails.
#pragma once

#include <string_view>

namespace platform {

// Plays WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, ...) asking for the
// length: the UTF-8 length of text, or 0 when it is ill-formed or too long.
int utf8_length(std::u16string_view text) noexcept;

// Plays the converting call: writes exactly utf8_length(text) bytes into out,
// which holds capacity bytes; returns the bytes written, or 0 on failure.
int utf16_to_utf8(std::u16string_view text, char* out, int capacity) noexcept;

} // namespace platform
