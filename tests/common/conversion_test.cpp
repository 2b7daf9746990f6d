/*
 * Tests conversion::to_bin and conversion::to_utf8. to_bin turns upper-case hex pairs into bytes
 * and reports bad input as std::invalid_argument. to_utf8 turns UTF-16 wide text into UTF-8 and
 * answers ill-formed input with the text "conversion error" instead of throwing.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "conversion.h"

namespace {

// Builds a byte vector from int literals, so expectations read as plain hex lists.
std::vector<std::byte> bytes(std::initializer_list<int> values)
{
    std::vector<std::byte> out;
    for (int v : values)
        out.push_back(static_cast<std::byte>(v));
    return out;
}

// Returns the exception text, or "no error" when to_bin succeeds, so each case compares as a
// single string.
std::string to_bin_error(std::string_view text)
{
    try {
        conversion::to_bin(text);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no error";
}

TEST(to_bin, converts_upper_case_pairs)
{
    EXPECT_EQ(conversion::to_bin(""), bytes({}));
    EXPECT_EQ(conversion::to_bin("0A1B"), bytes({0x0A, 0x1B}));
    EXPECT_EQ(conversion::to_bin("00FF7F80"), bytes({0x00, 0xFF, 0x7F, 0x80}));
}

TEST(to_bin, rejects_bad_text)
{
    EXPECT_EQ(to_bin_error("0a"), "conversion::to_byte | invalid char");
    // An odd length is refused before any character is looked at.
    EXPECT_EQ(to_bin_error("ABC"), "conversion::to_bin | invalid len");
    EXPECT_EQ(to_bin_error("zzz"), "conversion::to_bin | invalid len");
    // The embedded NUL is refused as a character, so the length comes from the view and not from a
    // terminator.
    EXPECT_EQ(to_bin_error(std::string_view("0\0", 2)), "conversion::to_byte | invalid char");
    EXPECT_EQ(to_bin_error("G0"), "conversion::to_byte | invalid char");
    // What to_utf8 returns on failure never passes for a key name.
    EXPECT_EQ(to_bin_error("conversion error"), "conversion::to_byte | invalid char");
}

// UTF-16 code units in the platform's wide character (wchar_t on Windows).
platform::wide_string wide(std::u16string_view units)
{
    return platform::to_wide_string(units);
}

TEST(to_utf8, converts_well_formed_utf16)
{
    EXPECT_EQ(conversion::to_utf8(wide(u"")), "");
    EXPECT_EQ(conversion::to_utf8(wide(u"Valmorex")), "Valmorex");
    EXPECT_EQ(conversion::to_utf8(wide(u"\u00e9\u20ac")), "\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(conversion::to_utf8(wide(u"\U0001F600")), "\xf0\x9f\x98\x80");
    // Embedded NULs pass through the conversion as ordinary characters.
    EXPECT_EQ(conversion::to_utf8(wide(std::u16string_view(u"a\0b", 3))), std::string("a\0b", 3));
}

TEST(to_utf8, ill_formed_utf16_gives_conversion_error)
{
    const char16_t lone_high[] = {u'a', 0xD800, u'b'};
    const char16_t lone_low[] = {0xDC00};
    const char16_t high_at_end[] = {u'a', 0xDBFF};
    EXPECT_EQ(conversion::to_utf8(wide({lone_high, 3})), "conversion error");
    EXPECT_EQ(conversion::to_utf8(wide({lone_low, 1})), "conversion error");
    // A high surrogate as the last unit has no partner and fails like any lone surrogate.
    EXPECT_EQ(conversion::to_utf8(wide({high_at_end, 2})), "conversion error");
}

} // namespace
