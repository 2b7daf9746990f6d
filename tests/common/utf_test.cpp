#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf.h"

namespace {

using platform::to_utf16;
using platform::to_utf8;
using platform::to_utf8_lossy;

TEST(wide_text, round_trips_every_plane)
{
    const std::u16string wide = u"A\u00E9\u20AC\U0001F511z";
    const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91z";
    EXPECT_EQ(to_utf8(wide), utf8);
    EXPECT_EQ(to_utf16(utf8), wide);
}

TEST(wide_text, unpaired_surrogates_fail_or_show_as_replacement)
{
    for (std::u16string bad : {std::u16string(u"a\xD800"),
                               std::u16string(u"\xDC00"
                                              u"b"),
                               std::u16string(u"\xD800\xD800")}) {
        EXPECT_FALSE(to_utf8(bad));
        EXPECT_NE(to_utf8_lossy(bad).find("\xEF\xBF\xBD"), std::string::npos);
    }
}

TEST(wide_text, rejects_ill_formed_utf8)
{
    for (const char* bad : {"\x80", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80",
                            "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xE2\x82", "a\xC3(b"})
        EXPECT_FALSE(to_utf16(bad)) << bad;
}

// The platform's wide text holds the very code units of char16_t text, both
// ways, and its literal is UTF-16 (a surrogate pair above the first plane).
TEST(wide_text, platform_text_keeps_the_code_units)
{
    const platform::wide_char literal[] = WIDE_TEXT("A\u00E9\U0001F511");
    const std::u16string units = u"A\u00E9\U0001F511";
    ASSERT_EQ(std::size(literal), units.size() + 1);
    EXPECT_EQ(platform::to_u16string(literal), units);
    EXPECT_EQ(platform::to_wide_string(units), platform::wide_string_view(literal));
    const char16_t unpaired[] = {u'a', 0xDC00, 0xD800};
    EXPECT_EQ(platform::to_u16string(platform::to_wide_string({unpaired, 3})),
              std::u16string_view(unpaired, 3));
}

// The length query and the conversion of the platform's wide text, as the
// core calls them (WideCharToMultiByte on Windows, our own here): the same
// answers on both, a buffer one byte short included.
TEST(wide_text, length_query_and_conversion_agree_on_every_platform)
{
    struct row {
        std::u16string text;
        std::string utf8; // empty: ill-formed, every call answers 0
    };
    const std::vector<row> rows{
        {u"a", "a"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F511", "\xF0\x9F\x94\x91"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {u"a\xD800", ""},
        {u"\xDC00"
         u"b",
         ""},
        {u"\xD800\xD800", ""},
    };
    for (const row& r : rows) {
        const platform::wide_string wide = platform::to_wide_string(r.text);
        const int expected = static_cast<int>(r.utf8.size());
        EXPECT_EQ(platform::utf8_length(wide), expected) << r.utf8;
        EXPECT_EQ(platform::utf8_size(r.text),
                  r.utf8.empty() ? std::nullopt : std::optional<std::size_t>(r.utf8.size()));
        std::string out(r.utf8.size() + 1, '\x7F');
        EXPECT_EQ(platform::utf16_to_utf8(wide, out.data(), expected), expected) << r.utf8;
        EXPECT_EQ(out.substr(0, r.utf8.size()), r.utf8);
        EXPECT_EQ(out.back(), '\x7F') << "wrote past the length";
        if (expected > 0) {
            EXPECT_EQ(platform::utf16_to_utf8(wide, out.data(), expected - 1), 0) << r.utf8;
        }
    }
}

} // namespace
