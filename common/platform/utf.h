// UTF-16 to UTF-8 with the rules of WideCharToMultiByte(CP_UTF8,
// WC_ERR_INVALID_CHARS): ill-formed UTF-16 fails.
#pragma once

#include <string_view>

namespace platform {

// The platform's UTF-16 code unit, WCHAR: wchar_t on Windows; char16_t here,
// where wchar_t is 32 bits wide.
#ifdef _WIN32
using wide_char = wchar_t;
#else
using wide_char = char16_t;
#endif
using wide_string_view = std::basic_string_view<wide_char>;

// Plays WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, ...) asking for the
// length: the UTF-8 length of text, or 0 when it is ill-formed or too long.
int utf8_length(wide_string_view text) noexcept;

// Plays the converting call: writes exactly utf8_length(text) bytes into out,
// which holds capacity bytes; returns the bytes written, or 0 on failure.
int utf16_to_utf8(wide_string_view text, char* out, int capacity) noexcept;

} // namespace platform
