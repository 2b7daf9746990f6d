// What a failed call to the local server gives the caller, and what the
// session then reports as its device error.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "p11_fixture.h"
#include "rv_matcher.h"
#include "server_error_cases.h"

namespace {

using p11test::RvIs;
using p11test::server_error_case;
using p11test::sha256_digest_info;

class p11_session_with_server : public p11test::with_token {
protected:
    void SetUp() override
    {
        with_token::SetUp();
        h = p11test::open_session();
    }

    CK_ULONG device_error() { return p11test::device_error(h); }

    CK_RV sign_once()
    {
        CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
        EXPECT_EQ(f.C_SignInit(h, &m, 2), CKR_OK);
        auto data = sha256_digest_info("x");
        std::vector<CK_BYTE> sig(256, 0xCC);
        CK_ULONG len = sig.size();
        const CK_RV rv = f.C_Sign(h, data.data(), data.size(), sig.data(), &len);
        if (rv != CKR_OK) {
            EXPECT_EQ(len, 256u);
            EXPECT_EQ(sig, std::vector<CK_BYTE>(256, 0xCC));
        }
        return rv;
    }

    CK_SESSION_HANDLE h = 0;
};

class p11_server_error : public p11_session_with_server,
                         public testing::WithParamInterface<server_error_case> {};

TEST_P(p11_server_error, of_a_signature)
{
    const auto& c = GetParam();
    CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f.C_SignInit(h, &m, 2), CKR_OK);
    ASSERT_EQ(f.C_SignInit(h, &m, 2), CKR_OPERATION_ACTIVE);
    server->answer_error(c.code, "refused");
    auto data = sha256_digest_info("x");
    std::vector<CK_BYTE> sig(256, 0xCC);
    CK_ULONG len = sig.size();
    EXPECT_THAT(f.C_Sign(h, data.data(), data.size(), sig.data(), &len), RvIs(c.rv));
    EXPECT_EQ(sig, std::vector<CK_BYTE>(256, 0xCC));
    EXPECT_EQ(device_error(), c.device_error);
    // The signature ended; the token and the session stay.
    EXPECT_THAT(f.C_Sign(h, data.data(), data.size(), sig.data(), &len),
                RvIs(CKR_OPERATION_NOT_INITIALIZED));
    EXPECT_TRUE(token_present());
    EXPECT_EQ(device_error(), c.device_error);

    server->answer_normally();
    EXPECT_THAT(sign_once(), RvIs(CKR_OK));
    EXPECT_EQ(device_error(), 0u);
}

TEST_P(p11_server_error, of_the_certificate_fetch)
{
    const auto& c = GetParam();
    server->answer_error(c.code, "refused");
    EXPECT_THAT(f.C_FindObjectsInit(h, nullptr, 0), RvIs(c.rv));
    EXPECT_EQ(device_error(), c.device_error);
    CK_OBJECT_HANDLE found[4];
    CK_ULONG n = 0;
    EXPECT_THAT(f.C_FindObjects(h, found, 4, &n), RvIs(CKR_OPERATION_NOT_INITIALIZED));

    // Asked again next time, from any session.
    server->answer_normally();
    const CK_SESSION_HANDLE other = p11test::open_session();
    EXPECT_EQ(f.C_FindObjectsInit(other, nullptr, 0), CKR_OK);
    EXPECT_EQ(f.C_FindObjects(other, found, 4, &n), CKR_OK);
    EXPECT_EQ(n, 4u);
    server->wait_served(2u);
    EXPECT_EQ(server->requests_served(), 2u);
}

INSTANTIATE_TEST_SUITE_P(codes, p11_server_error, testing::ValuesIn(p11test::server_error_cases),
                         p11test::server_error_case_name);

class p11_broken_answer : public p11_session_with_server {};

TEST_F(p11_broken_answer, garbage_and_early_close_are_general_errors)
{
    ASSERT_EQ(sign_once(), CKR_OK);
    server->answer_raw({0xde, 0xad, 0xbe, 0xef});
    EXPECT_EQ(sign_once(), CKR_FUNCTION_FAILED);
    EXPECT_EQ(device_error(), 10u);
    server->read_and_close();
    EXPECT_EQ(sign_once(), CKR_FUNCTION_FAILED);
    server->close_without_reading();
    EXPECT_EQ(sign_once(), CKR_FUNCTION_FAILED);
    EXPECT_EQ(device_error(), 10u);
    EXPECT_TRUE(token_present());
    server->answer_normally();
    EXPECT_EQ(sign_once(), CKR_OK);
}

TEST_F(p11_broken_answer, a_negative_tag_is_a_general_error_not_success)
{
    ASSERT_EQ(sign_once(), CKR_OK);
    // Archive header, then the response with tag -1: the reader takes
    // nothing further and keeps its preset, an error answer with code 0.
    std::vector<std::uint8_t> bytes{0x01, 0x16};
    for (char c : std::string("serialization::archive"))
        bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.insert(bytes.end(), {0x01, 0x13, 0x00, 0x01, 0x01, 0x00, 0x00, 0xff, 0x01});
    server->answer_raw(bytes);
    EXPECT_EQ(sign_once(), CKR_FUNCTION_FAILED);
    EXPECT_EQ(device_error(), 10u);
}

TEST_F(p11_broken_answer, the_wrong_success_answer_is_a_general_error)
{
    server->answer_signature(std::vector<std::byte>(256));
    EXPECT_EQ(f.C_FindObjectsInit(h, nullptr, 0), CKR_FUNCTION_FAILED);
    EXPECT_EQ(device_error(), 10u);
}

} // namespace
