#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "conversion.h"

// The platform's UTF-16 literals: L"" where WCHAR is wchar_t (Windows), u""
// where it is char16_t.
#ifdef _WIN32
#define WIDE(text) L##text
#else
#define WIDE(text) u##text
#endif

namespace {

using wide_char = platform::wide_char;

std::vector<std::byte> bytes(std::initializer_list<int> values)
{
    std::vector<std::byte> out;
    for (int v : values)
        out.push_back(static_cast<std::byte>(v));
    return out;
}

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
    EXPECT_EQ(to_bin_error(std::string_view("0\0", 2)), "conversion::to_byte | invalid char");
    EXPECT_EQ(to_bin_error("G0"), "conversion::to_byte | invalid char");
    // What to_utf8 returns on failure never passes for a key name.
    EXPECT_EQ(to_bin_error("conversion error"), "conversion::to_byte | invalid char");
}

TEST(to_utf8, converts_well_formed_utf16)
{
    EXPECT_EQ(conversion::to_utf8(WIDE("")), "");
    EXPECT_EQ(conversion::to_utf8(WIDE("Valmorex")), "Valmorex");
    EXPECT_EQ(conversion::to_utf8(WIDE("\u00e9\u20ac")), "\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(conversion::to_utf8(WIDE("\U0001F600")), "\xf0\x9f\x98\x80");
    EXPECT_EQ(conversion::to_utf8(platform::wide_string_view(WIDE("a\0b"), 3)), std::string("a\0b", 3));
}

TEST(to_utf8, ill_formed_utf16_gives_conversion_error)
{
    const wide_char lone_high[] = {WIDE('a'), 0xD800, WIDE('b')};
    const wide_char lone_low[] = {0xDC00};
    const wide_char high_at_end[] = {WIDE('a'), 0xDBFF};
    EXPECT_EQ(conversion::to_utf8({lone_high, 3}), "conversion error");
    EXPECT_EQ(conversion::to_utf8({lone_low, 1}), "conversion error");
    EXPECT_EQ(conversion::to_utf8({high_at_end, 2}), "conversion error");
}

} // namespace
