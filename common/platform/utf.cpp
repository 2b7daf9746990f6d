#include "platform/utf.h"

#include <climits>
#include <cstdint>

namespace platform {

namespace {

// Walks text one code point at a time; calls emit(code_point). Returns false
// on an unpaired surrogate.
template <class Emit>
bool for_each_code_point(std::u16string_view text, Emit&& emit)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == text.size())
                return false;
            const char32_t next = text[i + 1];
            if (next < 0xDC00 || next > 0xDFFF)
                return false;
            emit(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        } else {
            emit(unit);
        }
    }
    return true;
}

int encoded_size(char32_t cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

} // namespace

int utf8_length(wide_string_view text) noexcept
{
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return 0;
    std::int64_t total = 0;
    if (!for_each_code_point(text, [&](char32_t cp) { total += encoded_size(cp); }))
        return 0;
    return total > INT_MAX ? 0 : static_cast<int>(total);
}

int utf16_to_utf8(wide_string_view text, char* out, int capacity) noexcept
{
    const int needed = utf8_length(text);
    if (needed == 0 || needed > capacity)
        return 0;
    char* p = out;
    for_each_code_point(text, [&](char32_t cp) {
        auto put = [&](std::uint32_t b) { *p++ = static_cast<char>(static_cast<unsigned char>(b)); };
        switch (encoded_size(cp)) {
        case 1: put(cp); break;
        case 2: put(0xC0 | (cp >> 6)); put(0x80 | (cp & 0x3F)); break;
        case 3: put(0xE0 | (cp >> 12)); put(0x80 | ((cp >> 6) & 0x3F)); put(0x80 | (cp & 0x3F)); break;
        default:
            put(0xF0 | (cp >> 18)); put(0x80 | ((cp >> 12) & 0x3F));
            put(0x80 | ((cp >> 6) & 0x3F)); put(0x80 | (cp & 0x3F));
        }
    });
    return needed;
}

} // namespace platform
