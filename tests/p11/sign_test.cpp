// Signing through the exports: real signatures from the stand-in server,
// verified with OpenSSL, and the checks around them.
#include <cstring>
#include <string>
#include <vector>

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include "p11_fixture.h"

namespace {

using p11test::sha256_digest_info;

// Each test opens one session, h, on the fixture's token; the signature operation lives in that
// session.
class p11_sign : public p11test::with_token {
protected:
    void SetUp() override
    {
        with_token::SetUp();
        h = p11test::open_session();
    }

    // Takes the mechanism by value so that a braced literal can be passed; key 2 is a private key
    // handle usable without a search.
    CK_RV init(CK_MECHANISM m, CK_OBJECT_HANDLE key = 2) { return f.C_SignInit(h, &m, key); }

    // Offers sig's current size; sig is resized to the returned length only on CKR_OK, so after a
    // failure it keeps its size.
    CK_RV sign_data(std::vector<CK_BYTE> data, std::vector<CK_BYTE>& sig)
    {
        CK_ULONG len = sig.size();
        const CK_RV rv = f.C_Sign(h, data.data(), data.size(), sig.data(), &len);
        if (rv == CKR_OK)
            sig.resize(len);
        return rv;
    }

    // The mechanism points at the caller's p, which must outlive the C_SignInit call.
    static CK_MECHANISM pss(CK_RSA_PKCS_PSS_PARAMS& p) { return {CKM_RSA_PKCS_PSS, &p, sizeof p}; }

    CK_SESSION_HANDLE h = 0;
};

TEST_F(p11_sign, pkcs1_signature_verifies_against_the_certificate)
{
    ASSERT_EQ(init({CKM_RSA_PKCS, nullptr, 0}), CKR_OK);
    const auto data = sha256_digest_info("hello");
    std::vector<CK_BYTE> sig(256);
    ASSERT_EQ(sign_data(data, sig), CKR_OK);
    EXPECT_EQ(sig.size(), 256u);
    EXPECT_TRUE(p11test::verify_pkcs1(server->identities()[0], data, sig));

    // One request for the objects, one for the signature, and the data as
    // the caller gave it.
    server->wait_served(2u);
    EXPECT_EQ(server->requests_served(), 2u);
    const auto request = server->last_request();
    ASSERT_TRUE(request);
    // The pointer form of boost::get gives null when the last request is of another type, and the
    // ASSERT turns that into a failure.
    const auto* s = boost::get<ipc::request_sign>(&*request);
    ASSERT_TRUE(s);
    EXPECT_TRUE(boost::get<ipc::mechanism_pkcs1_v15>(&s->mechanism));
    ASSERT_EQ(s->data.data.size(), data.size());
    EXPECT_EQ(std::memcmp(s->data.data.data(), data.data(), data.size()), 0);

    // The signature ended.
    EXPECT_EQ(sign_data(data, sig), CKR_OPERATION_NOT_INITIALIZED);
}

// openssl_name picks the digest and the verification hash; hash_alg and mgf are the names expected
// in the signature request.
struct pss_case {
    const char* openssl_name;
    CK_RSA_PKCS_PSS_PARAMS params;
    const char* hash_alg;
    const char* mgf;
};

class p11_pss_sign : public p11_sign, public testing::WithParamInterface<pss_case> {};

TEST_P(p11_pss_sign, verifies_and_sends_the_named_scheme)
{
    // A copy, since pss needs a non-const reference.
    auto c = GetParam();
    ASSERT_EQ(init(pss(c.params)), CKR_OK);
    const auto hash = p11test::digest(c.openssl_name, "hello");
    std::vector<CK_BYTE> sig(256);
    ASSERT_EQ(sign_data(hash, sig), CKR_OK);
    EXPECT_TRUE(p11test::verify_pss(server->identities()[0], c.openssl_name, hash, sig));

    server->wait_served(2);
    const auto request = server->last_request();
    ASSERT_TRUE(request);
    const auto& s = boost::get<ipc::request_sign>(*request);
    const auto& m = boost::get<ipc::mechanism_pkcs1_pss>(s.mechanism);
    EXPECT_EQ(m.hash_alg, c.hash_alg);
    EXPECT_EQ(m.mgf, c.mgf);
    // In each case sLen equals the digest length: 20, 32, 48 or 64 bytes.
    EXPECT_EQ(static_cast<CK_ULONG>(m.salt_len), c.params.sLen);
}

INSTANTIATE_TEST_SUITE_P(
    hashes, p11_pss_sign,
    testing::Values(pss_case{"SHA1", {CKM_SHA_1, CKG_MGF1_SHA1, 20}, "sha1", "mgf1sha1"},
                    pss_case{"SHA256", {CKM_SHA256, CKG_MGF1_SHA256, 32}, "sha256", "mgf1sha256"},
                    pss_case{"SHA384", {CKM_SHA384, CKG_MGF1_SHA384, 48}, "sha384", "mgf1sha384"},
                    pss_case{"SHA512", {CKM_SHA512, CKG_MGF1_SHA512, 64}, "sha512", "mgf1sha512"}),
    [](const auto& info) { return std::string(info.param.hash_alg); });

// Each rejected init here makes no request. CKM_RSA_PKCS takes no parameter, even with length 0,
// and PSS needs hash and MGF to agree, sLen equal to the hash length (20 is refused for SHA-256),
// and a non-null parameter of exact size.
TEST_F(p11_sign, mechanism_checks_come_before_the_objects)
{
    CK_BYTE junk[1] = {0};
    EXPECT_EQ(init({CKM_SHA256_RSA_PKCS, nullptr, 0}), CKR_MECHANISM_INVALID);
    EXPECT_EQ(init({CKM_RSA_PKCS, junk, 0}), CKR_MECHANISM_PARAM_INVALID);
    CK_RSA_PKCS_PSS_PARAMS wrong_mgf{CKM_SHA256, CKG_MGF1_SHA1, 32};
    CK_RSA_PKCS_PSS_PARAMS wrong_salt{CKM_SHA256, CKG_MGF1_SHA256, 20};
    CK_RSA_PKCS_PSS_PARAMS good{CKM_SHA256, CKG_MGF1_SHA256, 32};
    EXPECT_EQ(init(pss(wrong_mgf)), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(init(pss(wrong_salt)), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(init({CKM_RSA_PKCS_PSS, &good, sizeof good + 4}), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(init({CKM_RSA_PKCS_PSS, nullptr, sizeof good}), CKR_MECHANISM_PARAM_INVALID);
    // Zero requests: not even the objects were fetched for these refusals.
    EXPECT_EQ(server->requests_served(), 0u);

    // The length of an absent parameter is not looked at.
    EXPECT_EQ(init({CKM_RSA_PKCS, nullptr, 5}), CKR_OK);
}

TEST_F(p11_sign, the_key_handle_must_name_a_private_key)
{
    // Handle 1 exists but is no private key, and 99 names nothing. Key 4 then starts a signature,
    // so a second init with 2 finds it active, and the signature with key 4 still succeeds.
    EXPECT_EQ(init({CKM_RSA_PKCS, nullptr, 0}, 1), CKR_KEY_HANDLE_INVALID);
    EXPECT_EQ(init({CKM_RSA_PKCS, nullptr, 0}, 99), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(init({CKM_RSA_PKCS, nullptr, 0}, 4), CKR_OK);
    EXPECT_EQ(init({CKM_RSA_PKCS, nullptr, 0}, 2), CKR_OPERATION_ACTIVE);
    const auto data = sha256_digest_info("still active");
    std::vector<CK_BYTE> sig(256);
    EXPECT_EQ(sign_data(data, sig), CKR_OK);
}

TEST_F(p11_sign, wrong_data_length_ends_the_signature_without_a_request)
{
    ASSERT_EQ(init({CKM_RSA_PKCS, nullptr, 0}), CKR_OK);
    std::vector<CK_BYTE> sig(256);
    // A bare 32-byte hash is not accepted as CKM_RSA_PKCS input here; the error ends the
    // operation, so the next sign finds none initialised.
    EXPECT_EQ(sign_data(p11test::digest("SHA256", "bare hash"), sig), CKR_DATA_LEN_RANGE);
    EXPECT_EQ(sign_data(sha256_digest_info("x"), sig), CKR_OPERATION_NOT_INITIALIZED);

    CK_RSA_PKCS_PSS_PARAMS sha384{CKM_SHA384, CKG_MGF1_SHA384, 48};
    ASSERT_EQ(init(pss(sha384)), CKR_OK);
    // A 32-byte hash for a SHA-384 PSS signature, which needs 48 bytes, is refused the same way.
    EXPECT_EQ(sign_data(p11test::digest("SHA256", "short"), sig), CKR_DATA_LEN_RANGE);
    server->wait_served(1u);
    EXPECT_EQ(server->requests_served(), 1u); // the objects only
}

TEST_F(p11_sign, size_query_and_short_buffer_keep_the_signature_active)
{
    ASSERT_EQ(init({CKM_RSA_PKCS, nullptr, 0}), CKR_OK);
    auto data = sha256_digest_info("sizes");
    CK_ULONG len = 0;
    // A null buffer asks only for the length, 256, and leaves the operation active.
    ASSERT_EQ(f.C_Sign(h, data.data(), data.size(), nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 256u);

    std::vector<CK_BYTE> buffer(300, 0xCC);
    len = 255;
    // One byte short: the needed length comes back, the buffer keeps its fill, and still only one
    // request has been served, so neither call fetched a signature.
    ASSERT_EQ(f.C_Sign(h, data.data(), data.size(), buffer.data(), &len), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 256u);
    EXPECT_EQ(buffer[0], 0xCC);
    server->wait_served(1u);
    EXPECT_EQ(server->requests_served(), 1u);

    len = buffer.size();
    ASSERT_EQ(f.C_Sign(h, data.data(), data.size(), buffer.data(), &len), CKR_OK);
    EXPECT_EQ(len, 256u);
    // Bytes 256 to 299, 44 of them, keep their fill.
    EXPECT_EQ(std::vector<CK_BYTE>(buffer.begin() + 256, buffer.end()),
              std::vector<CK_BYTE>(44, 0xCC));
    buffer.resize(256);
    EXPECT_TRUE(p11test::verify_pkcs1(server->identities()[0], data, buffer));
}

TEST_F(p11_sign, a_short_signature_is_reported_with_its_real_length)
{
    // Never padded with the caller's stale bytes.
    ASSERT_EQ(init({CKM_RSA_PKCS, nullptr, 0}), CKR_OK);
    server->answer_signature(std::vector<std::byte>(200, std::byte{0x5A}));
    auto data = sha256_digest_info("short");
    std::vector<CK_BYTE> buffer(256, 0xCC);
    CK_ULONG len = buffer.size();
    ASSERT_EQ(f.C_Sign(h, data.data(), data.size(), buffer.data(), &len), CKR_OK);
    // The server's 200-byte signature sets len to 200; byte 199 holds its last byte and byte 200
    // still the caller's 0xCC.
    EXPECT_EQ(len, 200u);
    EXPECT_EQ(buffer[199], 0x5A);
    EXPECT_EQ(buffer[200], 0xCC);
}

TEST_F(p11_sign, a_signature_longer_than_announced_fails_and_leaves_the_buffer)
{
    ASSERT_EQ(init({CKM_RSA_PKCS, nullptr, 0}), CKR_OK);
    server->answer_signature(std::vector<std::byte>(257, std::byte{0x5A}));
    auto data = sha256_digest_info("long");
    std::vector<CK_BYTE> buffer(512, 0xCC);
    CK_ULONG len = buffer.size();
    EXPECT_EQ(f.C_Sign(h, data.data(), data.size(), buffer.data(), &len), CKR_FUNCTION_FAILED);
    // A 257-byte answer exceeds the 256 announced: len shows 256, none of the 512 bytes is
    // written, and the operation ends.
    EXPECT_EQ(len, 256u);
    EXPECT_EQ(buffer, std::vector<CK_BYTE>(512, 0xCC));
    EXPECT_EQ(f.C_Sign(h, data.data(), data.size(), buffer.data(), &len),
              CKR_OPERATION_NOT_INITIALIZED);
}

} // namespace
