// The pipe's byte format: the golden messages, the integer form, the header,
// the framing, and the reader's answers to bad input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "stand_in_codec.h"
#include "wire_bytes.h"

namespace {

using wire::bytes;
using wire::hex;

ipc::request sign_request(ipc::mechanism m, std::vector<std::byte> data)
{
    return ipc::request_sign{std::move(m), buffer{std::move(data)}};
}

// The salt length 32 is written in the integer form as "01 20" inside pss_request.
const ipc::mechanism_pkcs1_pss pss_sha256{"sha256", "mgf1sha256", 32};

// Small values with some empty fields, so empty buffers also go through both the writer and the
// reader.
ipc::cert example_cert()
{
    return ipc::cert{{wire::as_bytes({0xab})},
                     {wire::as_bytes({0x30, 0x00})},
                     {},
                     {wire::as_bytes({0x01})},
                     {},
                     {wire::as_bytes({0xc1})},
                     {wire::as_bytes({0x01, 0x00, 0x01})}};
}

// The golden messages, byte for byte as the local server knows them.
const bytes get_cert_request = wire::concat(wire::header, hex("01 01 00 00 00 00 00"));
// Each data byte is written in the integer form, so 0x00 takes one byte while 0x7f and 0xff take
// two ("01 7f", "01 ff"); the count 3 is "01 03".
const bytes pkcs1_request = wire::concat(
    wire::header,
    hex("01 01 00 00 01 01 00 00 01 01 00 01 01 00 00 00 00 00 00 00 01 03 00 00 01 7f 01 ff"));
const bytes pss_request = wire::concat(
    wire::header,
    hex("01 01 00 00 01 01 00 00 01 01 00 01 01 01 01 00 00 01 06 73 68 61 32 35 36 01 0a 6d 67 "
        "66 31 73 68 61 32 35 36 01 20 00 00 00 00 01 02 00 01 01 01 02"));
// The text length 6 is the first "01 06" and the code 6 is the last, which reads back as
// auth_failed.
const bytes error_response =
    wire::concat(wire::header, hex("01 01 00 00 00 00 00 00 00 01 06 64 65 6e 69 65 64 01 06"));
const bytes cert_response = wire::concat(
    wire::header,
    hex("01 01 00 00 01 01 00 00 00 00 01 01 00 00 00 00 00 00 00 01 01 00 01 ab 01 02 00 01 30 "
        "00 00 00 01 01 00 01 01 00 00 01 01 00 01 c1 01 03 00 01 01 00 01 01"));
const bytes sign_response =
    wire::concat(wire::header, hex("01 01 00 00 01 02 00 00 00 00 00 00 01 02 00 01 5a 00"));

TEST(golden_messages, requests_are_written_byte_for_byte)
{
    const ipc::request get_cert = ipc::request_get_cert{};
    const ipc::request pkcs1 =
        sign_request(ipc::mechanism_pkcs1_v15{}, wire::as_bytes({0x00, 0x7f, 0xff}));
    const ipc::request pss = sign_request(pss_sha256, wire::as_bytes({0x01, 0x02}));

    // Each total is the 27-byte header plus the body; for example 34 = 27 + 7.
    EXPECT_EQ(get_cert_request.size(), 34u);
    EXPECT_EQ(pkcs1_request.size(), 55u);
    EXPECT_EQ(pss_request.size(), 77u);
    EXPECT_EQ(wire::write(get_cert), get_cert_request);
    EXPECT_EQ(wire::write(pkcs1), pkcs1_request);
    EXPECT_EQ(wire::write(pss), pss_request);

    // The stand-in server's hand-written codec agrees both ways.
    EXPECT_EQ(standin::encode_request(pkcs1), pkcs1_request);
    EXPECT_EQ(standin::encode_request(pss), pss_request);
    // Decoding the encoded PSS request gives back the same request.
    EXPECT_TRUE(standin::decode_request(pss_request) == std::optional<ipc::request>(pss));
}

TEST(golden_messages, error_response_is_read_with_the_servers_text)
{
    ASSERT_EQ(error_response.size(), 46u);
    ipc::response r = wire::read_response(error_response);
    // Alternative 0 is response_error.
    ASSERT_EQ(r.which(), 0);
    const ipc::exception& e = boost::get<ipc::response_error>(r).error;
    EXPECT_STREQ(e.what(), "denied");
    EXPECT_EQ(e.code(), ipc::error_code::auth_failed);
    // The encoder takes the numeric code; 6 reproduces the golden bytes that read back as
    // auth_failed.
    EXPECT_EQ(standin::encode_error_response(6, "denied"), error_response);
}

TEST(golden_messages, certificate_response_is_read_field_by_field)
{
    ASSERT_EQ(cert_response.size(), 79u);
    ipc::response r = wire::read_response(cert_response);
    // Alternative 1 is response_get_cert.
    ASSERT_EQ(r.which(), 1);
    const auto& certs = boost::get<ipc::response_get_cert>(r).certs;
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_EQ(certs[0], example_cert());
    EXPECT_EQ(standin::encode_response(ipc::response_get_cert{{example_cert()}}), cert_response);
}

TEST(golden_messages, signature_response_is_read_with_its_bytes)
{
    ASSERT_EQ(sign_response.size(), 45u);
    ipc::response r = wire::read_response(sign_response);
    // Alternative 2 is response_sign.
    ASSERT_EQ(r.which(), 2);
    EXPECT_EQ(boost::get<ipc::response_sign>(r).signature.data, wire::as_bytes({0x5a, 0x00}));
    EXPECT_EQ(standin::encode_response(ipc::response_sign{{wire::as_bytes({0x5a, 0x00})}}),
              sign_response);
}

// --- integers ---------------------------------------------------------------

struct integer_case {
    std::int64_t value;
    const char* encoded;
};

class integer_form : public testing::TestWithParam<integer_case> {};

TEST_P(integer_form, writes_the_fewest_bytes_and_reads_them_back)
{
    const auto& c = GetParam();
    std::stringbuf out(std::ios::out | std::ios::binary);
    {
        // no_header, so the output holds only the integer's own bytes.
        portable_binary_oarchive ar(out, boost::archive::no_header);
        ar.save_integer(c.value);
    }
    const std::string written = out.str();
    EXPECT_EQ(bytes(written.begin(), written.end()), hex(c.encoded));

    std::stringbuf in(written, std::ios::in | std::ios::binary);
    portable_binary_iarchive ar(in, boost::archive::no_header);
    // 8 is the widest magnitude this read accepts, and the int64 maximum case needs all eight
    // bytes.
    EXPECT_EQ(ar.load_integer(8), c.value);
}

// The first byte gives the number of magnitude bytes, which follow least significant first. 256
// becomes 02 00 01 and 65537 becomes 03 01 00 01. 0 has no magnitude bytes, and a negative count
// negates the value: -300 is fe (count -2) followed by 2c 01, that is 0x012c = 300.
INSTANTIATE_TEST_SUITE_P(examples, integer_form,
                         testing::Values(integer_case{0, "00"}, integer_case{1, "01 01"},
                                         integer_case{19, "01 13"}, integer_case{22, "01 16"},
                                         integer_case{32, "01 20"}, integer_case{255, "01 ff"},
                                         integer_case{256, "02 00 01"},
                                         integer_case{2048, "02 00 08"},
                                         integer_case{65537, "03 01 00 01"},
                                         integer_case{-1, "ff 01"}, integer_case{-300, "fe 2c 01"},
                                         integer_case{std::numeric_limits<std::int64_t>::max(),
                                                      "08 ff ff ff ff ff ff ff 7f"}));

TEST(integer_form, writer_refuses_both_byte_orders)
{
    std::stringbuf out(std::ios::out | std::ios::binary);
    try {
        // The refusal happens in the constructor, before anything is written.
        portable_binary_oarchive ar(out, portable_binary_oarchive::endian_big |
                                             portable_binary_oarchive::endian_little);
        FAIL() << "no exception";
    } catch (const portable_binary_oarchive_exception& e) {
        EXPECT_STREQ(e.what(), "cannot be both big and little endian");
    }
}

// --- the reader's answers to bad or unusual input ----------------------------

// What reading a response made of `body` after the header ends in.
struct read_case {
    const char* label;
    bytes message;
    // The empty string is also what read_outcome returns on success, so the two compare equal.
    const char* what; // empty: read without error
};

std::ostream& operator<<(std::ostream& os, const read_case& c)
{
    return os << c.label;
}

// Returns the exception's text, or an empty string when the read succeeds.
std::string read_outcome(const bytes& message,
                         unsigned size_limit = portable_binary_iarchive::default_size_limit)
{
    try {
        wire::read_response(message, size_limit);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

bytes body(const char* text)
{
    return wire::concat(wire::header, hex(text));
}
bytes with_header(const char* header_text, const char* rest)
{
    return wire::concat(hex(header_text), hex(rest));
}

// The header without its last three bytes (version and flags), so cases can supply their own.
const char* const hdr_sig =
    "01 16 73 65 72 69 61 6c 69 7a 61 74 69 6f 6e 3a 3a 61 72 63 68 69 76 65";

class bad_input : public testing::TestWithParam<read_case> {};

TEST_P(bad_input, ends_in_the_expected_error)
{
    EXPECT_EQ(read_outcome(GetParam().message), GetParam().what);
}

// Lengths of 4 bytes pass and 5 bytes fail under the default limit. Impossible counts in short
// messages end in "input stream error" when the stream runs out, not in an allocation. Counts no
// vector can hold, and negative counts, give "vector too long". Each case's label becomes its test
// name.
INSTANTIATE_TEST_SUITE_P(
    reader, bad_input,
    testing::Values(
        read_case{"version_20_refused",
                  with_header(hdr_sig, "01 14 00 01 01 00 00 01 02 00 00 00 00 00 00 00 00"),
                  "unsupported version"},
        read_case{"version_in_3_bytes", with_header(hdr_sig, "03 13 00 00 00"),
                  "integer cannot be represented"},
        read_case{
            "wrong_signature",
            hex("01 16 73 65 72 69 61 6c 69 7a 61 74 69 6f 6e 3a 3a 61 72 63 68 69 76 66 01 13 00"),
            "invalid signature"},
        read_case{"tag_3", body("01 01 00 00 01 03"), "unsupported version"},
        read_case{"tag_in_5_bytes", body("01 01 00 00 05 02 00 00 00 00 00 00 00 00 00 00 00 00"),
                  "integer cannot be represented"},
        read_case{"tag_in_4_bytes", body("01 01 00 00 04 02 00 00 00 00 00 00 00 00 00 00 00"), ""},
        read_case{"code_in_5_bytes", body("01 01 00 00 00 00 00 00 00 00 05 06 00 00 00 00"),
                  "integer cannot be represented"},
        read_case{"code_in_4_bytes", body("01 01 00 00 00 00 00 00 00 00 04 06 00 00 00"), ""},
        read_case{"byte_in_5_bytes",
                  body("01 01 00 00 01 02 00 00 00 00 00 00 01 01 00 05 5a 00 00 00 00"),
                  "integer cannot be represented"},
        read_case{"byte_in_4_bytes",
                  body("01 01 00 00 01 02 00 00 00 00 00 00 01 01 00 04 5a 00 00 00"), ""},
        read_case{"tracking_in_2_bytes", body("02 01 00 00 00 00 00 00 00 00 00 00"),
                  "integer cannot be represented"},
        read_case{"size_byte_80", body("01 01 00 00 01 02 00 00 00 00 00 00 80"),
                  "input stream error"},
        read_case{"empty", {}, "input stream error"},
        read_case{"header_only", wire::header, "input stream error"},
        read_case{"huge_string_in_short_message",
                  body("01 01 00 00 00 00 00 00 00 05 00 00 00 00 40 64 65"), "input stream error"},
        read_case{"huge_byte_count_in_short_message",
                  body("01 01 00 00 01 02 00 00 00 00 00 00 08 00 00 00 00 00 00 00 40 00 01 5a"),
                  "input stream error"},
        read_case{"huge_cert_count_in_short_message",
                  body("01 01 00 00 01 01 00 00 00 00 05 00 00 00 00 01 00 00 00"),
                  "input stream error"},
        read_case{"byte_count_beyond_any_vector",
                  body("01 01 00 00 01 02 00 00 00 00 00 00 08 ff ff ff ff ff ff ff ff 00"),
                  "vector too long"},
        read_case{"negative_byte_count", body("01 01 00 00 01 02 00 00 00 00 00 00 ff 01 00"),
                  "vector too long"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(reader, accepts_every_library_version_up_to_19)
{
    for (int v = 0; v <= 19; ++v) {
        // Version 0 has no magnitude bytes, so its header ends "00 00"; other versions are written
        // "01 v 00". Version 20 is refused in bad_input.
        const bytes header = wire::concat(
            hex(hdr_sig), v == 0 ? hex("00 00") : bytes{1, static_cast<std::uint8_t>(v), 0});
        const ipc::response r = wire::read_response(
            wire::concat(header, hex("01 01 00 00 01 02 00 00 00 00 00 00 01 01 00 01 07")));
        ASSERT_EQ(r.which(), 2) << "version " << v;
        EXPECT_EQ(boost::get<ipc::response_sign>(r).signature.data, wire::as_bytes({7}))
            << "version " << v;
    }
}

// In the header built here, flags byte 0x40 follows the version; with it, 256 arrives as 02 01 00
// instead of 02 00 01.
TEST(reader, flags_byte_40_reads_magnitudes_most_significant_first)
{
    // A signature of 256 bytes: the count is 02 01 00 when big-endian.
    bytes message =
        wire::concat(hex(hdr_sig), hex("01 13 40 01 01 00 00 01 02 00 00 00 00 00 00 02 01 00 00"));
    // 256 zero bytes, each written in the integer form as a single 00.
    for (int i = 0; i < 256; ++i)
        message.push_back(0);
    const ipc::response r = wire::read_response(message);
    ASSERT_EQ(r.which(), 2);
    EXPECT_EQ(boost::get<ipc::response_sign>(r).signature.data.size(), 256u);
}

TEST(reader, negative_tag_reads_nothing_more_and_keeps_the_preset)
{
    // -1, and the lowest tag there is, which must not be counted down.
    for (const char* tag : {"ff 01", "fc 00 00 00 80"}) {
        SCOPED_TRACE(tag);
        ipc::response r = wire::read_response(body((std::string("01 01 00 00 ") + tag).c_str()));
        ASSERT_EQ(r.which(), 0);
        // The values preset by read_response are left untouched.
        EXPECT_STREQ(boost::get<ipc::response_error>(r).error.what(), "");
        EXPECT_EQ(boost::get<ipc::response_error>(r).error.code(), ipc::error_code::no_error);
    }
}

TEST(reader, object_id_of_a_new_object_is_not_examined)
{
    // Object id 5 where 0 is due: still the next object, read normally.
    const ipc::response r =
        wire::read_response(body("01 01 00 01 05 01 02 00 00 00 00 00 00 01 01 00 01 07"));
    // The mismatched object id is accepted, and the rest of the message is read as usual.
    ASSERT_EQ(r.which(), 2);
    EXPECT_EQ(boost::get<ipc::response_sign>(r).signature.data, wire::as_bytes({7}));
}

TEST(reader, reference_to_an_earlier_object_is_skipped_and_keeps_its_value)
{
    // A sign request whose mechanism carries object id 0, the request's own:
    // nothing more is read for it; the data follows at once.
    ipc::request r = ipc::request_get_cert{};
    wire::read_into(body("01 01 00 00 01 01 00 00 01 01 00 00 00 00 00 00 01 03 00 00 01 7f 01 ff"),
                    r);
    ASSERT_EQ(r.which(), 1);
    const auto& sign = boost::get<ipc::request_sign>(r);
    // Alternative 0 here is the mechanism the default request_sign already held, since nothing was
    // read for it.
    EXPECT_EQ(sign.mechanism.which(), 0);
    EXPECT_EQ(sign.data.data, wire::as_bytes({0x00, 0x7f, 0xff}));
}

TEST(reader, every_cut_of_a_valid_response_is_an_input_stream_error)
{
    for (const bytes* message : {&error_response, &cert_response, &sign_response}) {
        // Every prefix from empty up to one byte short fails the same way, whichever field the cut
        // falls in.
        for (std::size_t n = 0; n < message->size(); ++n) {
            const bytes cut(message->begin(), message->begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_EQ(read_outcome(cut), "input stream error")
                << "cut at " << n << " of " << message->size();
        }
    }
}

TEST(reader, lengths_and_counts_of_5_to_8_bytes_need_the_64_bit_limit)
{
    // The count 2 of a signature and the length 6 of an error text, each
    // announced with n magnitude bytes.
    for (int n = 5; n <= 8; ++n) {
        // The value 2 in the first magnitude byte, padded with zeros by resize; for n = 5 this
        // gives 05 02 00 00 00 00.
        bytes count = {static_cast<std::uint8_t>(n), 2};
        count.resize(1 + static_cast<std::size_t>(n));
        const bytes sig = wire::concat(
            wire::concat(body("01 01 00 00 01 02 00 00 00 00 00 00"), count), hex("00 01 5a 00"));
        // The limit argument is the widest magnitude accepted: 8 allows these lengths and 4
        // rejects them.
        EXPECT_EQ(read_outcome(sig, 8), "") << n;
        EXPECT_EQ(read_outcome(sig, 4), "integer cannot be represented") << n;

        bytes length = {static_cast<std::uint8_t>(n), 6};
        length.resize(1 + static_cast<std::size_t>(n));
        const bytes err = wire::concat(wire::concat(body("01 01 00 00 00 00 00 00 00"), length),
                                       hex("64 65 6e 69 65 64 01 06"));
        EXPECT_EQ(read_outcome(err, 8), "") << n;
        EXPECT_EQ(read_outcome(err, 4), "integer cannot be represented") << n;
    }
    // Four bytes are within both limits.
    EXPECT_EQ(read_outcome(body("01 01 00 00 01 02 00 00 00 00 00 00 04 01 00 00 00 00 01 5a"), 4),
              "");
}

TEST(reader, empty_string_and_empty_collections)
{
    // A text length of 0 reads as an empty message.
    const ipc::response error = wire::read_response(body("01 01 00 00 00 00 00 00 00 00 00"));
    EXPECT_STREQ(boost::get<ipc::response_error>(error).error.what(), "");

    const ipc::response none = wire::read_response(body("01 01 00 00 01 01 00 00 00 00 00 00"));
    ASSERT_EQ(none.which(), 1);
    EXPECT_TRUE(boost::get<ipc::response_get_cert>(none).certs.empty());
}

// --- the two implementations against each other ------------------------------

std::vector<std::byte> pattern(std::size_t n)
{
    // Byte i is (i * 37 + 11) & 0xff; for example i = 0 gives 0x0b and i = 7 gives 0x0e.
    std::vector<std::byte> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<std::byte>((i * 37 + 11) & 0xff);
    return v;
}

TEST(cross_check, responses_agree_with_the_stand_in_encoder)
{
    ipc::cert second = example_cert();
    second.id.data = pattern(20);
    second.value.data = pattern(900);
    second.modulus.data = pattern(256);
    // The 70000-byte signature needs a three-byte count: 0x011170, written as 03 70 11 01.
    const std::vector<ipc::response> responses = {
        ipc::response_get_cert{},
        ipc::response_get_cert{{example_cert(), second}},
        ipc::response_sign{},
        ipc::response_sign{{pattern(256)}},
        ipc::response_sign{{pattern(70000)}},
    };
    for (const auto& r : responses) {
        const bytes ours = wire::write(r);
        EXPECT_EQ(ours, standin::encode_response(r)) << "alternative " << r.which();
        const ipc::response back = wire::read_response(ours);
        ASSERT_EQ(back.which(), r.which());
        // No response_error is in the list, so any alternative other than 1 is response_sign.
        if (r.which() == 1)
            EXPECT_EQ(boost::get<ipc::response_get_cert>(back),
                      boost::get<ipc::response_get_cert>(r));
        else
            EXPECT_EQ(boost::get<ipc::response_sign>(back), boost::get<ipc::response_sign>(r));
    }
}

TEST(cross_check, class_information_is_written_once_per_message)
{
    ipc::cert a = example_cert();
    ipc::cert b = example_cert();
    const bytes two = wire::write(ipc::response{ipc::response_get_cert{{a, b}}});
    // After the first certificate the second starts with its id's count at
    // once: no tracking/version pairs for cert, buffer or the byte vector.
    const bytes one_cert_fields =
        hex("01 01 00 01 ab 01 02 00 01 30 00 00 00 01 01 00 01 01 00 00 01 01 00 01 c1 "
            "01 03 00 01 01 00 01 01");
    // The certificate count 2 appears as "01 02"; each certificate's fields follow with no further
    // class information.
    const bytes expected =
        wire::concat(wire::concat(body("01 01 00 00 01 01 00 00 00 00 01 02 00 00 00 00 00 00 00"),
                                  one_cert_fields),
                     one_cert_fields);
    EXPECT_EQ(two, expected);
}

TEST(cross_check, requests_agree_with_the_stand_in_decoder)
{
    // The PSS request with empty names and salt -300 puts a negative integer and empty strings
    // through both codecs.
    const std::vector<ipc::request> requests = {
        ipc::request_get_cert{},
        sign_request(ipc::mechanism_pkcs1_v15{}, {}),
        sign_request(ipc::mechanism_pkcs1_pss{"sha1", "mgf1sha1", 20}, pattern(20)),
        sign_request(ipc::mechanism_pkcs1_pss{"sha512", "mgf1sha512", 64}, pattern(64)),
        sign_request(ipc::mechanism_pkcs1_pss{"", "", -300}, pattern(1000)),
    };
    for (const auto& r : requests) {
        const bytes ours = wire::write(r);
        EXPECT_TRUE(standin::decode_request(ours) == std::optional<ipc::request>(r))
            << "alternative " << r.which();
        EXPECT_EQ(ours, standin::encode_request(r));
    }
}

} // namespace
