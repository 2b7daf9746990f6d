// The text of the store file.
#include <gtest/gtest.h>

#include "store_configuration.h"

namespace {

using namespace bcrypt_store;

// The second provider's name holds a quote, a backslash, a tab, a newline and bytes above 0x7F,
// and its aliases hold bytes above 0x7F too, so format must escape them all for parse to give back
// the same configuration.
configuration sample()
{
    configuration c;
    c.providers.push_back({"Plain Provider",
                           {},
                           image_registration{"libplain.so", {{0x00010001, 1, {"KEY_STORAGE"}}}},
                           std::nullopt});
    // Fills what the first provider leaves empty or absent: aliases, a second image, interfaces
    // with flags 0 and 0xFFFFFFFF, one with no functions and an image with no interfaces.
    c.providers.push_back(
        {"Odd \"name\" \\ with\ttab\nand newline \xC3\xA9",
         {"alias one", "alias \xF0\x9F\x94\x91"},
         image_registration{"lib odd.so", {{5, 0, {"RSA", "ECDSA_P256"}}, {6, 0xFFFFFFFF, {}}}},
         image_registration{"odd.sys", {}}});
    c.functions.push_back(
        {1, "Default", 0x00010001, "KEY_STORAGE", {"Plain Provider", "Odd \"name\""}});
    // The 0x7F byte in the context name is a control character, which format has to escape like
    // the tab and newline above.
    c.functions.push_back({1, "Other\x7F", 5, "RSA", {"x"}});
    return c;
}

TEST(provreg_store_text, format_then_parse_gives_the_same_configuration)
{
    const configuration c = sample();
    const std::string text = format(c);
    EXPECT_EQ(parse(text), c);
    // One statement per line, whatever the texts hold.
    EXPECT_EQ(text.find('\t'), std::string::npos);
    // An empty configuration must survive the same round trip, so formatting nothing has to
    // produce text that parses to nothing.
    EXPECT_EQ(parse(format(configuration{})), configuration{});
}

TEST(provreg_store_text, reads_comments_blank_lines_and_crlf)
{
    // Indentation of spaces or a tab, CRLF line ends, a comment line and a blank line are all
    // accepted, and numbers are read as 0x-prefixed hexadecimal.
    const configuration c =
        parse("# a comment\r\n\r\n  provider \"P\"\r\n\tuser-image \"l.so\"\r\n"
              "    interface 0x10001 flags 0x1\r\n      function \"KEY_STORAGE\"\r\n");
    ASSERT_EQ(c.providers.size(), 1u);
    EXPECT_EQ(c.providers[0].user_mode->interfaces.at(0).id, 0x10001u);
    EXPECT_EQ(c.providers[0].user_mode->interfaces.at(0).functions.at(0), "KEY_STORAGE");
}

// Each string must make parse throw corrupt_store and nothing else.
class provreg_store_text_malformed : public ::testing::TestWithParam<std::string> {};

TEST_P(provreg_store_text_malformed, is_refused)
{
    EXPECT_THROW(parse(GetParam()), corrupt_store);
}

// The cases cover bad quoting and escapes, invalid UTF-8, a provider named twice, a statement with
// no provider or image above it, a second user image, a missing "flags" word, a decimal, over-long
// or non-hex number, and a duplicate context-function; the NUL case is built with an explicit
// length of 13 so the byte is kept rather than ending the literal.
INSTANTIATE_TEST_SUITE_P(
    provreg_store_text, provreg_store_text_malformed,
    ::testing::Values(
        "nonsense", "\"provider\" \"P\"", "provider P", "provider \"P\" \"Q\"", "provider \"\"",
        "provider \"P", "provider \"P\\\"", "provider \"P\\q\"", "provider \"P\\x0\"",
        "provider \"P\\x00\"", "provider \"\xC3\"", "provider \"P\"\nprovider \"P\"",
        std::string("provider \"P\0\"", 13), "alias \"A\"",
        "provider \"P\"\ninterface 0x1 flags 0x0",
        "provider \"P\"\nuser-image \"l\"\nuser-image \"m\"",
        "provider \"P\"\nuser-image \"l\"\ninterface 0x1 0x0",
        "provider \"P\"\nuser-image \"l\"\ninterface 1 flags 0x0",
        "provider \"P\"\nuser-image \"l\"\ninterface 0x100000000 flags 0x0",
        "provider \"P\"\nuser-image \"l\"\ninterface 0x1g flags 0x0",
        "provider \"P\"\nuser-image \"l\"\nfunction \"F\"", "function-provider \"P\"",
        "context-function table 0x1 context \"D\" interface 0x1 function",
        "context-function table 0x1 context \"D\" interface 0x1 function \"F\"\n"
        "context-function table 0x1 context \"D\" interface 0x1 function \"F\"",
        "context-function table 0x1 context \"D\" interface 0x1 function \"F\"\nalias \"A\""));

} // namespace
