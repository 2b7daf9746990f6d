// The printed forms of argument values.
#include <gtest/gtest.h>

#include <sstream>

#include "argument_text.h"

namespace {

using namespace ksp;

// Streams any printable wrapper into a string, so each test compares the exact text that wrapper's
// operator<< writes.
template <class T> std::string text(const T& value)
{
    std::ostringstream os;
    os << value;
    return os.str();
}

TEST(argument_text, pointers_to_values)
{
    // The largest value of each type prints in full as unsigned decimal, which shows the text has
    // no sign and is not truncated.
    const ULONG_PTR handle = 18446744073709551615u;
    const DWORD number = 4294967295u;
    EXPECT_EQ(text(value_text<ULONG_PTR>{nullptr}), "null");
    EXPECT_EQ(text(value_text<ULONG_PTR>{&handle}), "18446744073709551615");
    EXPECT_EQ(text(value_text<DWORD>{nullptr}), "null");
    EXPECT_EQ(text(value_text<DWORD>{&number}), "4294967295");
}

TEST(argument_text, wide_text)
{
    // 0xDC00 is a low surrogate with no high surrogate before it, so this is ill-formed UTF-16 and
    // the conversion must fail.
    const WCHAR unpaired[] = {'a', 0xDC00, 0};
    EXPECT_EQ(text(wide_text{nullptr}), "null");
    EXPECT_EQ(text(wide_text{WIDE_TEXT("")}), "");
    EXPECT_EQ(text(wide_text{WIDE_TEXT("RSA")}), "RSA");
    // Both characters come out as UTF-8: two bytes for the first and four bytes for the second,
    // which is a surrogate pair in UTF-16.
    EXPECT_EQ(text(wide_text{WIDE_TEXT("\u00e9\U0001F600")}), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(text(wide_text{unpaired}), "conversion error");
}

TEST(argument_text, byte_buffers)
{
    // The first byte prints as an unsigned decimal number, not as a character: 0x30 prints as 48
    // and 0xFF as 255.
    BYTE bytes[] = {0x30, 0xFF};
    EXPECT_EQ(text(first_byte_text{nullptr, true}), "null");
    EXPECT_EQ(text(first_byte_text{bytes, true}), "48");
    EXPECT_EQ(text(first_byte_text{bytes + 1, true}), "255");
    // A zero length has no first byte: nothing is read.
    EXPECT_EQ(text(first_byte_text{bytes + 2, false}), "empty");
}

TEST(argument_text, opaque_and_pointer_pointers)
{
    int x = 0;
    const void* held = nullptr;
    // A pointer value prints as 16 upper-case hex digits padded with zeros, so 0xABCDEF becomes
    // 0000000000ABCDEF.
    const void* some = reinterpret_cast<const void*>(std::uintptr_t{0xABCDEF});
    EXPECT_EQ(text(opaque_text{nullptr}), "null");
    // A non-null opaque pointer prints only as "data", never what it points to.
    EXPECT_EQ(text(opaque_text{&x}), "data");
    EXPECT_EQ(text(value_text<const void*>{nullptr}), "null");
    EXPECT_EQ(text(value_text<const void*>{&held}), "0000000000000000");
    EXPECT_EQ(text(value_text<const void*>{&some}), "0000000000ABCDEF");
}

struct padding_case {
    DWORD flags;
    bool info;
    const WCHAR* alg;
    ULONG salt;
    const char* expected;
};

class padding_form : public testing::TestWithParam<padding_case> {};

TEST_P(padding_form, prints)
{
    const auto& c = GetParam();
    BCRYPT_PSS_PADDING_INFO info{c.alg, c.salt};
    EXPECT_EQ(text(padding_text{c.flags, c.info ? &info : nullptr}), c.expected);
}

// When both the PKCS1 and PSS bits are set, the PKCS#1 form wins and no salt is printed. PSS adds
// the salt length, and extra bits such as 0x40 beside PSS are ignored. Flags that match neither
// print "unknown" and then "data", whatever the info holds.
INSTANTIATE_TEST_SUITE_P(
    forms, padding_form,
    testing::Values(padding_case{BCRYPT_PAD_PKCS1, true, WIDE_TEXT("SHA256"), 0,
                                 "PKCS#1 | [alg id] = SHA256"},
                    padding_case{BCRYPT_PAD_PKCS1, false, nullptr, 0, "PKCS#1 | null"},
                    padding_case{BCRYPT_PAD_PKCS1 | BCRYPT_PAD_PSS, true, WIDE_TEXT("SHA1"), 20,
                                 "PKCS#1 | [alg id] = SHA1"},
                    padding_case{BCRYPT_PAD_PSS, true, WIDE_TEXT("SHA384"), 48,
                                 "PSS | [alg id] = SHA384 | [salt len] = 48"},
                    padding_case{BCRYPT_PAD_PSS | 0x40, true, nullptr, 7,
                                 "PSS | [alg id] = null | [salt len] = 7"},
                    padding_case{BCRYPT_PAD_PSS, false, nullptr, 0, "PSS | null"},
                    padding_case{0, false, nullptr, 0, "unknown | null"},
                    padding_case{4, true, WIDE_TEXT("SHA1"), 0, "unknown | data"}));

} // namespace
