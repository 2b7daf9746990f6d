// The console of the tool. Its wide output streams are the process's
// standard output and error carrying UTF-8.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace provreg {

// Wide text as the CNG calls take it: UTF-16 in the platform's WCHAR, which
// is wchar_t on Windows and char16_t here.
#ifdef _WIN32
using wide_view = std::wstring_view;
#define WIDE_TEXT(text) L"" text
#else
using wide_view = std::u16string_view;
#define WIDE_TEXT(text) u"" text
#endif

// One line of narrow text. Its bytes pass unchanged: widening each char and
// encoding the result as UTF-8 again would garble non-ASCII arguments.
void write_line(std::ostream& stream, std::string_view text);

// Wide text as UTF-8 (an unpaired surrogate shows as U+FFFD).
std::string narrow(wide_view text);

} // namespace provreg
