/*
 * Windows build of the length and conversion calls. Both pass the text directly to
 * WideCharToMultiByte with WC_ERR_INVALID_CHARS, so an unpaired surrogate makes either call return
 * 0.
 */
#include "platform/utf.h"

#include <climits>

#include <windows.h>

namespace platform {

int utf8_length(wide_string_view text) noexcept
{
    // The API takes an int count; longer text answers 0 instead of being cut short.
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return 0;
    return ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
}

int utf16_to_utf8(wide_string_view text, char* out, int capacity) noexcept
{
    // A capacity of 0 would turn the call into the length query.
    if (text.size() > static_cast<std::size_t>(INT_MAX) || capacity <= 0)
        return 0;
    return ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), out, capacity, nullptr, nullptr);
}

} // namespace platform
