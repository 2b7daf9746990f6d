/*
 * Converts between UTF-16 and UTF-8 by hand, with no library codec. The UTF-16 side walks one unit
 * at a time and pairs a high surrogate with a following low one into a single code point, which
 * append_utf8 encodes in one to four bytes. to_utf8 and to_utf8_lossy share that walk and differ
 * only in what an unpaired surrogate does. to_utf16 reads each lead byte for its sequence length
 * and checks the continuation bytes. It then rejects overlong, out-of-range and surrogate values
 * before emitting one or two UTF-16 units.
 */
#include "store_text.h"

#include <cstdint>

namespace bcrypt_store {

namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes UTF-16; an unpaired surrogate fails, or becomes U+FFFD when lossy.
std::optional<std::string> convert(std::u16string_view text, bool lossy)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (is_high(c) && i + 1 < text.size() && is_low(text[i + 1])) {
            // Worked example: U+1F600 arrives as D83D DE00, so (0x3D << 10) + 0x200 + 0x10000 =
            // 0xF400 + 0x200 + 0x10000 = 0x1F600.
            char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            append_utf8(out, cp);
            ++i;
        } else if (is_high(c) || is_low(c)) {
            if (!lossy)
                return std::nullopt;
            append_utf8(out, replacement);
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

} // namespace

std::optional<std::string> to_utf8(std::u16string_view text) { return convert(text, false); }

// The dereference holds because the only nullopt return in convert is guarded by !lossy.
std::string to_utf8_lossy(std::u16string_view text) { return *convert(text, true); }

std::optional<std::u16string> to_utf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t extra;
        char32_t cp;
        char32_t min;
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
        // The bytes from the lead onward must number extra + 1. For example, a lead byte E2 (extra
        // 2) with only two bytes left fails here as truncated.
        if (text.size() - i <= extra)
            return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (next & 0x3F);
        }
        // The min test rejects overlong forms: C0 80 decodes to 0, below min 0x80, and is refused.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        if (cp >= 0x10000) {
            // Example: 0x1F600 - 0x10000 = 0xF600, giving high 0xD800 + 0x3D = 0xD83D and low
            // 0xDC00 + 0x200 = 0xDE00.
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

} // namespace bcrypt_store
