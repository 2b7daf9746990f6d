#include <gtest/gtest.h>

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

} // namespace
