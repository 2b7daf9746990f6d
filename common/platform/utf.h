// The one conversion between UTF-16 (the wide text of the Windows calls) and
// UTF-8 (files, logs and the console), and the one definition of the
// platform's wide text. Ill-formed UTF-16 (an unpaired surrogate) fails, as
// under WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS), unless the text is
// only shown.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The platform's UTF-16 code unit, WCHAR: wchar_t on Windows; char16_t
// elsewhere, where wchar_t is 32 bits wide. WIDE_TEXT("...") is a literal of
// it.
#ifdef _WIN32
using wide_char = wchar_t;
#define WIDE_TEXT(text) L"" text
#else
using wide_char = char16_t;
#define WIDE_TEXT(text) u"" text
#endif
static_assert(sizeof(wide_char) == sizeof(char16_t));

using wide_string = std::basic_string<wide_char>;
using wide_string_view = std::basic_string_view<wide_char>;

// The same code units between the platform's wide text and char16_t text.
wide_string to_wide_string(std::u16string_view text);
std::u16string to_u16string(wide_string_view text);

// Plays WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, ...) asking for the
// length: the UTF-8 length of text, or 0 when it is ill-formed or too long.
int utf8_length(wide_string_view text) noexcept;

// Plays the converting call: writes exactly utf8_length(text) bytes into out,
// which holds capacity bytes; returns the bytes written, or 0 on failure.
int utf16_to_utf8(wide_string_view text, char* out, int capacity) noexcept;

// nullopt when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8(std::u16string_view text);

// Unpaired surrogates become U+FFFD: for text that is only shown.
std::string to_utf8_lossy(std::u16string_view text);

// The size of text's UTF-8 form without building it; nullopt when the text
// holds an unpaired surrogate.
std::optional<std::size_t> utf8_size(std::u16string_view text) noexcept;

// Writes the UTF-8 form of well-formed text into out, which holds
// *utf8_size(text) bytes.
void write_utf8(std::u16string_view text, char* out) noexcept;

// nullopt when the bytes are no well-formed UTF-8 (overlong forms, encoded
// surrogates, values beyond U+10FFFF, truncated sequences).
std::optional<std::u16string> to_utf16(std::string_view text);

} // namespace platform
