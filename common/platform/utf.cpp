/*
 * Converts by hand between UTF-16 and UTF-8. Each UTF-16 to UTF-8 path walks code points through
 * for_each_code_point and turns each one into bytes with encode, so utf8_size counts exactly the
 * bytes that write_utf8 and convert produce. Callers therefore size a buffer with utf8_size, which
 * also rejects ill-formed text, before calling write_utf8. to_utf16 decodes UTF-8 itself and
 * rejects overlong, surrogate, out-of-range and truncated sequences. The wide conversions copy
 * code units unchanged.
 */
#include "platform/utf.h"

#include <cstdint>

namespace platform {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

bool is_high_surrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Walks text one code point at a time; calls emit(code_point). An unpaired
// surrogate ends the walk with false, or is emitted as U+FFFD when lossy.
template <class Emit> bool for_each_code_point(std::u16string_view text, bool lossy, Emit&& emit)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        // A pair needs a low surrogate right after the high one; D83D DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = U+1F600.
        if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            emit(0x10000 + ((unit - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            if (!lossy)
                return false;
            emit(replacement_character);
        } else {
            emit(unit);
        }
    }
    return true;
}

int encoded_size(char32_t cp)
{
    // The limits are the largest values that 7, 11 and 16 payload bits can hold.
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Calls put(byte) for each byte of the UTF-8 form of cp.
template <class Put> void encode(char32_t cp, Put&& put)
{
    // U+00E9 takes two bytes: 0xC0 | (0xE9 >> 6) = 0xC3, then 0x80 | (0xE9 & 0x3F) = 0xA9.
    switch (encoded_size(cp)) {
    case 1:
        put(cp);
        break;
    case 2:
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
        break;
    case 3:
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
        break;
    default:
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

std::optional<std::string> convert(std::u16string_view text, bool lossy)
{
    std::string out;
    // Each UTF-16 unit yields at least one byte, so text.size() is a lower bound on the result.
    out.reserve(text.size());
    const auto append = [&](char32_t cp) {
        encode(cp,
               [&](std::uint32_t b) { out += static_cast<char>(static_cast<unsigned char>(b)); });
    };
    if (!for_each_code_point(text, lossy, append))
        return std::nullopt;
    return out;
}

} // namespace

wide_string to_wide_string(std::u16string_view text)
{
    // No validation: surrogates pass through as they are.
    return {text.begin(), text.end()};
}

std::u16string to_u16string(wide_string_view text)
{
    return {text.begin(), text.end()};
}

std::optional<std::size_t> utf8_size(std::u16string_view text) noexcept
{
    std::size_t total = 0;
    if (!for_each_code_point(
            text, false, [&](char32_t cp) { total += static_cast<std::size_t>(encoded_size(cp)); }))
        return std::nullopt;
    return total;
}

void write_utf8(std::u16string_view text, char* out) noexcept
{
    // The result of the walk is not checked, so this relies on the caller having passed the text
    // through utf8_size first.
    for_each_code_point(text, false, [&](char32_t cp) {
        encode(cp,
               [&](std::uint32_t b) { *out++ = static_cast<char>(static_cast<unsigned char>(b)); });
    });
}

std::optional<std::string> to_utf8(std::u16string_view text)
{
    return convert(text, false);
}

std::string to_utf8_lossy(std::u16string_view text)
{
    // With lossy set, the walk never returns false, so the optional always holds a value.
    return *convert(text, true);
}

std::optional<std::u16string> to_utf16(std::string_view text)
{
    std::u16string out;
    // A UTF-8 sequence never turns into more UTF-16 units than it has bytes, so this reserve is
    // always enough.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t extra;
        char32_t cp;
        char32_t min;
        // Each branch sets the number of continuation bytes and the smallest value that length may
        // encode; C0 80 decodes to 0, which is below 0x80, and is refused as overlong.
        if (lead < 0x80) {
            extra = 0, cp = lead, min = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        // The lead byte and extra more bytes must fit; E2 82 at the end leaves 2 bytes, which is
        // not more than 2, so it fails.
        if (text.size() - i <= extra)
            return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Lead bytes F5 to F7 pass the mask test but decode above 0x10FFFF, and are caught here.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        // U+1F600 minus 0x10000 is 0xF600, which gives 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 =
        // DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += extra + 1;
    }
    return out;
}

} // namespace platform
