// The attribute read and match rules of the token's certificate and
// private-key objects.
#include "object.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using bytes = std::vector<std::byte>;

// Each int is narrowed to one byte, so values above 255 keep only their low byte.
bytes make_bytes(std::initializer_list<int> values)
{
    bytes out;
    for (int v : values)
        out.push_back(static_cast<std::byte>(v));
    return out;
}

// Counts up from first. The static_cast to std::byte wraps modulo 256, so the 700-byte value
// starting at 0x30 repeats after 256 bytes.
bytes filled(std::size_t n, int first)
{
    bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::byte>(first + i);
    return out;
}

// Copies the CK_ULONG in the machine's own byte order and width, which is how a number attribute
// is expected to be read back.
bytes as_bytes(CK_ULONG v)
{
    bytes out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
}

// A truth value is a single byte holding the CK_BBOOL exactly.
bytes as_bytes(CK_BBOOL v)
{
    return {static_cast<std::byte>(v)};
}

// The server's fields, distinct in content and length so that a value read
// from the wrong field shows.
struct server_fields {
    // Also the expected CKA_LABEL of a certificate, which reads back the id.
    bytes id = filled(20, 0x10);
    bytes value = filled(700, 0x30);
    bytes issuer = filled(60, 0x50);
    bytes serial = filled(9, 0x70);
    bytes subject = filled(61, 0x90);
    bytes modulus = filled(256, 0xa0);
    bytes exponent = make_bytes({1, 0, 1});
};

// Arguments go in the order id, value, issuer, serial, subject, matching the ck::certificate
// constructor.
std::unique_ptr<ck::certificate> make_certificate(const server_fields& f)
{
    return std::make_unique<ck::certificate>(buffer{f.id}, buffer{f.value}, buffer{f.issuer},
                                             buffer{f.serial}, buffer{f.subject});
}

// A key takes only the id, modulus and exponent.
std::unique_ptr<ck::private_key> make_key(const server_fields& f)
{
    return std::make_unique<ck::private_key>(buffer{f.id}, buffer{f.modulus}, buffer{f.exponent});
}

enum class kind { certificate, key };

std::string kind_name(kind k)
{
    return k == kind::certificate ? "certificate" : "key";
}

struct known_case {
    kind of;
    CK_ATTRIBUTE_TYPE type;
    bytes expected;
};

// Used by GoogleTest to name each parameter in failure messages, for example "certificate 0x0".
std::ostream& operator<<(std::ostream& os, const known_case& c)
{
    return os << kind_name(c.of) << " 0x" << std::hex << c.type;
}

// The full set of attributes each object is expected to answer, with the exact bytes each read
// must produce. Every expected value is non-empty, so the size() - 1 in the tests below never
// wraps.
std::vector<known_case> known_cases()
{
    const server_fields f;
    const CK_BBOOL yes = CK_TRUE;
    const CK_BBOOL no = CK_FALSE;
    return {
        {kind::certificate, CKA_CLASS, as_bytes(CK_ULONG{CKO_CERTIFICATE})},
        {kind::certificate, CKA_TOKEN, as_bytes(yes)},
        {kind::certificate, CKA_PRIVATE, as_bytes(no)},
        {kind::certificate, CKA_LABEL, f.id},
        {kind::certificate, CKA_VALUE, f.value},
        {kind::certificate, CKA_CERTIFICATE_TYPE, as_bytes(CK_ULONG{CKC_X_509})},
        {kind::certificate, CKA_ISSUER, f.issuer},
        {kind::certificate, CKA_SERIAL_NUMBER, f.serial},
        {kind::certificate, CKA_TRUSTED, as_bytes(yes)},
        {kind::certificate, CKA_CERTIFICATE_CATEGORY, as_bytes(CK_ULONG{1})},
        {kind::certificate, CKA_SUBJECT, f.subject},
        {kind::certificate, CKA_ID, f.id},
        {kind::key, CKA_CLASS, as_bytes(CK_ULONG{CKO_PRIVATE_KEY})},
        {kind::key, CKA_TOKEN, as_bytes(yes)},
        {kind::key, CKA_PRIVATE, as_bytes(no)},
        {kind::key, CKA_KEY_TYPE, as_bytes(CK_ULONG{CKK_RSA})},
        {kind::key, CKA_ID, f.id},
        {kind::key, CKA_SENSITIVE, as_bytes(yes)},
        {kind::key, CKA_SIGN, as_bytes(yes)},
        {kind::key, CKA_MODULUS, f.modulus},
        {kind::key, CKA_PUBLIC_EXPONENT, f.exponent},
        {kind::key, CKA_EXTRACTABLE, as_bytes(no)},
    };
}

class known_attribute : public testing::TestWithParam<known_case> {
protected:
    // Picks the object named by the test parameter. Both objects are built for every test.
    const ck::object& subject() const
    {
        if (GetParam().of == kind::certificate)
            return *cert_;
        return *key_;
    }

private:
    // Declared before cert_ and key_, so it is built before they are, and the default member
    // initialisers can read it.
    server_fields fields_;
    std::unique_ptr<ck::certificate> cert_ = make_certificate(fields_);
    std::unique_ptr<ck::private_key> key_ = make_key(fields_);
};

// A marker byte that tells bytes the read left alone from bytes it wrote.
constexpr auto guard = std::byte{0xEE};

TEST_P(known_attribute, null_value_gives_length)
{
    CK_ATTRIBUTE a{GetParam().type, nullptr, 0};
    EXPECT_EQ(subject().get_attribute(a), CKR_OK);
    EXPECT_EQ(a.ulValueLen, GetParam().expected.size());
}

TEST_P(known_attribute, exact_buffer_gets_value)
{
    const bytes& expected = GetParam().expected;
    bytes buf(expected.size(), guard);
    CK_ATTRIBUTE a{GetParam().type, buf.data(), static_cast<CK_ULONG>(buf.size())};
    EXPECT_EQ(subject().get_attribute(a), CKR_OK);
    EXPECT_EQ(a.ulValueLen, expected.size());
    EXPECT_EQ(buf, expected);
}

// Five extra guard bytes check that a read into a larger buffer writes only the value's length and
// cuts ulValueLen down to it.
TEST_P(known_attribute, longer_buffer_keeps_its_tail)
{
    const bytes& expected = GetParam().expected;
    bytes buf(expected.size() + 5, guard);
    CK_ATTRIBUTE a{GetParam().type, buf.data(), static_cast<CK_ULONG>(buf.size())};
    EXPECT_EQ(subject().get_attribute(a), CKR_OK);
    EXPECT_EQ(a.ulValueLen, expected.size());
    EXPECT_EQ(bytes(buf.begin(), buf.begin() + expected.size()), expected);
    EXPECT_EQ(bytes(buf.begin() + expected.size(), buf.end()), bytes(5, guard));
}

TEST_P(known_attribute, short_buffer_is_untouched_and_told_the_length)
{
    const bytes& expected = GetParam().expected;
    // Tries no room and one byte short. For a 1-byte value, both are 0.
    for (std::size_t room : {std::size_t{0}, expected.size() - 1}) {
        bytes buf(expected.size(), guard);
        CK_ATTRIBUTE a{GetParam().type, buf.data(), static_cast<CK_ULONG>(room)};
        EXPECT_EQ(subject().get_attribute(a), CKR_BUFFER_TOO_SMALL) << "room " << room;
        EXPECT_EQ(a.ulValueLen, expected.size());
        EXPECT_EQ(buf, bytes(expected.size(), guard));
    }
}

// A match needs the same bytes and the same length. A changed last byte, an extra trailing byte, a
// missing last byte and a null value with the right length all fail.
TEST_P(known_attribute, matches_only_its_exact_value)
{
    bytes value = GetParam().expected;
    CK_ATTRIBUTE a{GetParam().type, value.data(), static_cast<CK_ULONG>(value.size())};
    EXPECT_TRUE(subject().match(a));

    value.back() ^= std::byte{0x01};
    EXPECT_FALSE(subject().match(a)) << "last byte changed";
    // Flips the byte back, so the length tests below start from the correct value.
    value.back() ^= std::byte{0x01};

    // The right leading bytes with one byte more, or one byte fewer.
    bytes longer = value;
    longer.push_back(std::byte{0});
    CK_ATTRIBUTE too_long{GetParam().type, longer.data(), static_cast<CK_ULONG>(longer.size())};
    EXPECT_FALSE(subject().match(too_long));
    CK_ATTRIBUTE too_short{GetParam().type, value.data(), static_cast<CK_ULONG>(value.size() - 1)};
    EXPECT_FALSE(subject().match(too_short));

    CK_ATTRIBUTE no_value{GetParam().type, nullptr, static_cast<CK_ULONG>(value.size())};
    EXPECT_FALSE(subject().match(no_value));
}

INSTANTIATE_TEST_SUITE_P(p11_object, known_attribute, testing::ValuesIn(known_cases()));

struct unknown_case {
    kind of;
    CK_ATTRIBUTE_TYPE type;
};

std::ostream& operator<<(std::ostream& os, const unknown_case& c)
{
    return os << kind_name(c.of) << " 0x" << std::hex << c.type;
}

class unknown_attribute : public testing::TestWithParam<unknown_case> {
protected:
    const ck::object& subject() const
    {
        if (GetParam().of == kind::certificate)
            return *cert_;
        return *key_;
    }

private:
    server_fields fields_;
    std::unique_ptr<ck::certificate> cert_ = make_certificate(fields_);
    std::unique_ptr<ck::private_key> key_ = make_key(fields_);
};

// An attribute the object does not have sets ulValueLen to CK_UNAVAILABLE_INFORMATION and returns
// CKR_ATTRIBUTE_TYPE_INVALID, whether or not a buffer is given. The buffer stays all guard bytes.
TEST_P(unknown_attribute, is_invalid_and_leaves_the_value_alone)
{
    bytes buf(16, guard);
    CK_ATTRIBUTE a{GetParam().type, buf.data(), static_cast<CK_ULONG>(buf.size())};
    EXPECT_EQ(subject().get_attribute(a), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(a.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(buf, bytes(16, guard));

    CK_ATTRIBUTE null_value{GetParam().type, nullptr, 0};
    EXPECT_EQ(subject().get_attribute(null_value), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(null_value.ulValueLen, CK_UNAVAILABLE_INFORMATION);
}

TEST_P(unknown_attribute, never_matches)
{
    // Whatever the template holds, even the empty value that matches an
    // empty known byte array.
    const server_fields f;
    CK_BBOOL yes = CK_TRUE;
    CK_ULONG rsa = CKK_RSA;
    bytes id = f.id;
    for (CK_ATTRIBUTE a :
         {CK_ATTRIBUTE{GetParam().type, nullptr, 0},
          CK_ATTRIBUTE{GetParam().type, &yes, sizeof yes},
          CK_ATTRIBUTE{GetParam().type, &rsa, sizeof rsa},
          CK_ATTRIBUTE{GetParam().type, id.data(), static_cast<CK_ULONG>(id.size())}})
        EXPECT_FALSE(subject().match(a)) << "length " << a.ulValueLen;
}

// Covers key attributes asked of a certificate, certificate attributes asked of a key, and types
// neither object has, up to the largest CK_ULONG.
INSTANTIATE_TEST_SUITE_P(
    p11_object, unknown_attribute,
    testing::Values(
        unknown_case{kind::certificate, CKA_KEY_TYPE},
        unknown_case{kind::certificate, CKA_SENSITIVE}, unknown_case{kind::certificate, CKA_SIGN},
        unknown_case{kind::certificate, CKA_MODULUS},
        unknown_case{kind::certificate, CKA_PUBLIC_EXPONENT},
        unknown_case{kind::certificate, CKA_EXTRACTABLE},
        unknown_case{kind::certificate, CKA_MODULUS_BITS},
        unknown_case{kind::certificate, CKA_VENDOR_DEFINED}, unknown_case{kind::key, CKA_LABEL},
        unknown_case{kind::key, CKA_VALUE}, unknown_case{kind::key, CKA_CERTIFICATE_TYPE},
        unknown_case{kind::key, CKA_ISSUER}, unknown_case{kind::key, CKA_SERIAL_NUMBER},
        unknown_case{kind::key, CKA_TRUSTED}, unknown_case{kind::key, CKA_CERTIFICATE_CATEGORY},
        unknown_case{kind::key, CKA_SUBJECT}, unknown_case{kind::key, CKA_DECRYPT},
        unknown_case{kind::key, CKA_PUBLIC_KEY_INFO}, unknown_case{kind::key, ~CK_ULONG{0}}));

// Length rules of the match that the value table above does not reach.
// A length short of a whole CK_ULONG: the 4 bytes of a 32-bit number where
// CK_ULONG is 64 bits wide, one byte short where it is 32 bits (Windows).
constexpr CK_ULONG short_of_ulong = sizeof(CK_ULONG) > 4 ? 4 : sizeof(CK_ULONG) - 1;

// The class value in the first bytes of a larger buffer must not match, and neither must a length
// of 0 or a short length. Only exactly sizeof(CK_ULONG) bytes match.
TEST(p11_object_match, number_needs_its_exact_size)
{
    const server_fields f;
    const auto cert = make_certificate(f);
    // The right class in the first bytes of a larger value.
    CK_ULONG wide[2] = {CKO_CERTIFICATE, 0};
    EXPECT_FALSE(cert->match(CK_ATTRIBUTE{CKA_CLASS, wide, sizeof wide}));
    EXPECT_FALSE(cert->match(CK_ATTRIBUTE{CKA_CLASS, wide, 0}));
    EXPECT_FALSE(cert->match(CK_ATTRIBUTE{CKA_CLASS, wide, short_of_ulong}));
    EXPECT_TRUE(cert->match(CK_ATTRIBUTE{CKA_CLASS, wide, sizeof(CK_ULONG)}));
}

// 2 is not read as true, because the comparison is with the stored byte itself. A zero byte
// matches a false attribute only when its length is 1.
TEST(p11_object_match, truth_value_is_compared_as_a_byte)
{
    const server_fields f;
    const auto key = make_key(f);
    CK_BBOOL two = 2;
    EXPECT_FALSE(key->match(CK_ATTRIBUTE{CKA_TOKEN, &two, 1}));
    EXPECT_FALSE(key->match(CK_ATTRIBUTE{CKA_SIGN, &two, 1}));
    CK_BBOOL zero = 0;
    EXPECT_TRUE(key->match(CK_ATTRIBUTE{CKA_PRIVATE, &zero, 1}));
    EXPECT_TRUE(key->match(CK_ATTRIBUTE{CKA_EXTRACTABLE, &zero, 1}));
    EXPECT_FALSE(key->match(CK_ATTRIBUTE{CKA_PRIVATE, &zero, 0}));
}

// Whether the pointer is null or not, a zero-length CKA_ID matches only an object whose id is
// empty.
TEST(p11_object_match, empty_byte_value_matches_only_an_empty_field)
{
    server_fields f;
    const auto with_id = make_certificate(f);
    // The id is cleared before the second certificate and the key are built, so both carry an
    // empty id.
    f.id.clear();
    const auto without_id = make_certificate(f);
    const auto key_without_id = make_key(f);

    std::byte somewhere{0x10};
    for (void* p : {static_cast<void*>(nullptr), static_cast<void*>(&somewhere)}) {
        const CK_ATTRIBUTE empty{CKA_ID, p, 0};
        EXPECT_FALSE(with_id->match(empty));
        EXPECT_TRUE(without_id->match(empty));
        EXPECT_TRUE(key_without_id->match(empty));
    }
}

// The certificate's label is its id, so the id bytes match as a label on the certificate. The key
// has no label, so the same template fails there, while CKA_ID matches both.
TEST(p11_object_match, label_selects_certificates_by_id_only)
{
    const server_fields f;
    const auto cert = make_certificate(f);
    const auto key = make_key(f);
    bytes id = f.id;
    const CK_ATTRIBUTE label{CKA_LABEL, id.data(), static_cast<CK_ULONG>(id.size())};
    EXPECT_TRUE(cert->match(label));
    EXPECT_FALSE(key->match(label));
    const CK_ATTRIBUTE same_id{CKA_ID, id.data(), static_cast<CK_ULONG>(id.size())};
    EXPECT_TRUE(cert->match(same_id));
    EXPECT_TRUE(key->match(same_id));
}

// An empty field gives CKR_OK with length 0 and writes nothing, whether the room given is 0 or 1.
TEST(p11_object_read, empty_field_reads_as_zero_length)
{
    server_fields f;
    f.serial.clear();
    f.exponent.clear();
    const auto cert = make_certificate(f);
    const auto key = make_key(f);
    std::byte untouched = guard;
    CK_ATTRIBUTE serial{CKA_SERIAL_NUMBER, &untouched, 0};
    EXPECT_EQ(cert->get_attribute(serial), CKR_OK);
    EXPECT_EQ(serial.ulValueLen, 0u);
    CK_ATTRIBUTE exponent{CKA_PUBLIC_EXPONENT, &untouched, 1};
    EXPECT_EQ(key->get_attribute(exponent), CKR_OK);
    EXPECT_EQ(exponent.ulValueLen, 0u);
    EXPECT_EQ(untouched, guard);
}

// short_of_ulong bytes of room are not enough for a CK_ULONG. The full size is reported back and
// the target keeps its 0xAAAAAAAA pattern.
TEST(p11_object_read, number_needs_the_room_of_a_full_ulong)
{
    // Four bytes are a whole number only where CK_ULONG is 32 bits wide.
    const server_fields f;
    const auto cert = make_certificate(f);
    CK_ULONG out = 0xAAAAAAAA;
    CK_ATTRIBUTE a{CKA_CLASS, &out, short_of_ulong};
    EXPECT_EQ(cert->get_attribute(a), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(a.ulValueLen, sizeof(CK_ULONG));
    EXPECT_EQ(out, 0xAAAAAAAAu);
}

TEST(p11_object_construction, takes_over_large_fields_and_copies_the_id)
{
    buffer id{filled(20, 1)};
    buffer value{filled(900, 2)};
    buffer issuer{filled(40, 3)};
    buffer serial{filled(8, 4)};
    buffer subject{filled(41, 5)};
    buffer modulus{filled(256, 6)};
    buffer exponent{make_bytes({1, 0, 1})};
    // The id is passed as an lvalue and every other field is moved, so afterwards only the id
    // still holds its bytes in the caller.
    const ck::certificate cert(id, std::move(value), std::move(issuer), std::move(serial),
                               std::move(subject));
    const ck::private_key key(id, std::move(modulus), std::move(exponent));

    EXPECT_EQ(cert.id.data, filled(20, 1));
    EXPECT_EQ(key.id.data, filled(20, 1));
    EXPECT_EQ(id.data, filled(20, 1)) << "the id is needed twice, so it is copied";
    EXPECT_EQ(cert.value.data, filled(900, 2));
    EXPECT_EQ(key.modulus.data, filled(256, 6));
    // Passes only if a moved-from buffer is left with empty data.
    EXPECT_TRUE(value.data.empty());
    EXPECT_TRUE(modulus.data.empty());
    EXPECT_EQ(cert.object_class, CKO_CERTIFICATE);
    EXPECT_EQ(key.object_class, CKO_PRIVATE_KEY);
}

} // namespace
