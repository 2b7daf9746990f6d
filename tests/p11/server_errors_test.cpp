// The loaded module against a local server that refuses, answers garbage,
// fails or goes away: what the application sees through the function list,
// and what the session then reports as its device error.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "p11_fixture.h"
#include "rv_matcher.h"
#include "server_error_cases.h"

namespace {

using p11test::RvIs;
using p11test::server_error_case;
using bytes = std::vector<CK_BYTE>;

constexpr std::size_t signature_size = 256;
constexpr CK_BYTE untouched = 0xEE;

class p11_server_failure : public p11test::with_token {
protected:
    void SetUp() override
    {
        with_token::SetUp();
        h = session();
    }

    CK_SESSION_HANDLE session()
    {
        EXPECT_EQ(p11test::refresh_presence(), 1u);
        return p11test::open_session();
    }

    CK_ULONG device_error(CK_SESSION_HANDLE s) { return p11test::device_error(s); }
    CK_ULONG device_error() { return device_error(h); }

    std::vector<CK_OBJECT_HANDLE> find_objects(CK_SESSION_HANDLE s, CK_OBJECT_CLASS cls)
    {
        CK_ATTRIBUTE tmpl{CKA_CLASS, &cls, sizeof cls};
        std::vector<CK_OBJECT_HANDLE> found(16);
        CK_ULONG count = 0;
        EXPECT_EQ(f.C_FindObjectsInit(s, &tmpl, 1), CKR_OK);
        EXPECT_EQ(f.C_FindObjects(s, found.data(), found.size(), &count), CKR_OK);
        EXPECT_EQ(f.C_FindObjectsFinal(s), CKR_OK);
        found.resize(count);
        return found;
    }

    CK_RV sign_init(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key)
    {
        CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
        return f.C_SignInit(s, &mech, key);
    }

    CK_RV sign(CK_SESSION_HANDLE s, bytes& signature)
    {
        bytes data = data_;
        signature.assign(signature_size, untouched);
        CK_ULONG length = signature.size();
        return f.C_Sign(s, data.data(), data.size(), signature.data(), &length);
    }

    // One signature with the key of handle 2, found without a search; a
    // failed one leaves the length and the buffer as they were.
    CK_RV sign_once()
    {
        EXPECT_EQ(sign_init(h, 2), CKR_OK);
        bytes signature(signature_size, 0xCC);
        CK_ULONG length = signature.size();
        bytes data = data_;
        const CK_RV rv = f.C_Sign(h, data.data(), data.size(), signature.data(), &length);
        if (rv != CKR_OK) {
            EXPECT_EQ(length, signature_size);
            EXPECT_EQ(signature, bytes(signature_size, 0xCC));
        }
        return rv;
    }

    // A signature that the server makes with its first key and that key's
    // certificate verifies.
    void expect_working_signature(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key)
    {
        ASSERT_EQ(sign_init(s, key), CKR_OK);
        bytes signature;
        ASSERT_EQ(sign(s, signature), CKR_OK);
        EXPECT_TRUE(p11test::verify_pkcs1(server->identities()[0], data_, signature));
    }

    // The list call of a client that never asks for the count first.
    bool token_listed()
    {
        CK_SLOT_ID slot = 99;
        CK_ULONG count = 1;
        EXPECT_EQ(f.C_GetSlotList(CK_TRUE, &slot, &count), CKR_OK);
        return count == 1;
    }

    CK_SESSION_HANDLE h = 0;
    const bytes data_ = p11test::sha256_digest_info("a document");
};

// Each error code of the server's table, met by a signature and by the
// certificate fetch of the first search.
class p11_server_error : public p11_server_failure,
                         public testing::WithParamInterface<server_error_case> {
protected:
    // A signature with key that the server refuses: it fails as the table
    // says, the operation ends, the token and the session stay, and the next
    // signature works.
    void expect_refused_signature(CK_OBJECT_HANDLE key)
    {
        const auto& c = GetParam();
        ASSERT_EQ(sign_init(h, key), CKR_OK);
        ASSERT_EQ(sign_init(h, key), CKR_OPERATION_ACTIVE);

        server->answer_error(c.code, "refused at the server");
        bytes signature;
        EXPECT_THAT(sign(h, signature), RvIs(c.rv));
        EXPECT_EQ(signature, bytes(signature_size, untouched));
        EXPECT_EQ(device_error(), c.device_error);
        EXPECT_TRUE(token_present()) << "a server's refusal leaves the token present";
        EXPECT_TRUE(token_listed()) << "a server's refusal leaves the token present";

        // The failed signature has ended; the session goes on.
        EXPECT_THAT(sign(h, signature), RvIs(CKR_OPERATION_NOT_INITIALIZED));
        EXPECT_EQ(device_error(), c.device_error) << "kept until the next server call";

        server->answer_normally();
        EXPECT_THAT(sign_once(), RvIs(CKR_OK));
        expect_working_signature(h, key);
        EXPECT_EQ(device_error(), 0u);
    }
};

TEST_P(p11_server_error, of_a_signature_after_a_search)
{
    const auto keys = find_objects(h, CKO_PRIVATE_KEY);
    ASSERT_EQ(keys.size(), 2u);
    expect_refused_signature(keys.back());
}

TEST_P(p11_server_error, of_a_signature_with_a_handle_known_before_any_search)
{
    expect_refused_signature(2);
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

TEST_F(p11_server_failure, a_cancelled_first_search_is_asked_again)
{
    server->answer_error(3, "login cancelled");
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_ATTRIBUTE tmpl{CKA_CLASS, &cls, sizeof cls};
    EXPECT_EQ(f.C_FindObjectsInit(h, &tmpl, 1), CKR_FUNCTION_CANCELED);
    EXPECT_EQ(device_error(), 3u);

    server->answer_normally();
    EXPECT_EQ(find_objects(h, CKO_CERTIFICATE).size(), 2u);
    EXPECT_EQ(device_error(), 0u);
}

TEST_F(p11_server_failure, a_broken_connection_fails_only_the_call)
{
    const auto keys = find_objects(h, CKO_PRIVATE_KEY);
    ASSERT_EQ(sign_init(h, keys.front()), CKR_OK);
    server->read_and_close();
    bytes signature;
    EXPECT_EQ(sign(h, signature), CKR_FUNCTION_FAILED);
    EXPECT_EQ(device_error(), 10u);
    EXPECT_TRUE(token_listed());

    server->answer_normally();
    expect_working_signature(h, keys.front());
}

TEST_F(p11_server_failure, garbage_and_early_close_are_general_errors)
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

TEST_F(p11_server_failure, a_negative_tag_is_a_general_error_not_success)
{
    ASSERT_EQ(sign_once(), CKR_OK);
    // Archive header, then the response with tag -1: the reader takes
    // nothing further and keeps its preset, an error answer with code 0.
    std::vector<std::uint8_t> answer{0x01, 0x16};
    for (char c : std::string("serialization::archive"))
        answer.push_back(static_cast<std::uint8_t>(c));
    answer.insert(answer.end(), {0x01, 0x13, 0x00, 0x01, 0x01, 0x00, 0x00, 0xff, 0x01});
    server->answer_raw(answer);
    EXPECT_EQ(sign_once(), CKR_FUNCTION_FAILED);
    EXPECT_EQ(device_error(), 10u);
}

TEST_F(p11_server_failure, the_wrong_success_answer_is_a_general_error)
{
    server->answer_signature(std::vector<std::byte>(256));
    EXPECT_EQ(f.C_FindObjectsInit(h, nullptr, 0), CKR_FUNCTION_FAILED);
    EXPECT_EQ(device_error(), 10u);
}

// Where the application meets the missing server: in a signature of an
// established session, or in the first search, which fetches the objects.
enum class meets_gone_server_in { sign, first_search };

std::ostream& operator<<(std::ostream& os, meets_gone_server_in m)
{
    return os << (m == meets_gone_server_in::sign ? "in_sign" : "in_first_search");
}

class p11_server_gone : public p11_server_failure,
                        public testing::WithParamInterface<meets_gone_server_in> {};

TEST_P(p11_server_gone, ends_every_session_and_the_token_until_the_next_refresh)
{
    const CK_SESSION_HANDLE s = h;
    const CK_SESSION_HANDLE other = session();
    CK_RV rv = CKR_OK;
    if (GetParam() == meets_gone_server_in::sign) {
        const auto keys = find_objects(s, CKO_PRIVATE_KEY);
        ASSERT_EQ(sign_init(s, keys.front()), CKR_OK);
        server.reset();
        bytes signature;
        rv = sign(s, signature);
        EXPECT_EQ(signature, bytes(signature_size, untouched));
    } else {
        server.reset();
        CK_ATTRIBUTE none{};
        rv = f.C_FindObjectsInit(s, &none, 0);
    }
    EXPECT_EQ(rv, CKR_SESSION_HANDLE_INVALID);

    CK_SESSION_INFO info{};
    EXPECT_EQ(f.C_GetSessionInfo(s, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f.C_GetSessionInfo(other, &info), CKR_SESSION_HANDLE_INVALID);
    CK_TOKEN_INFO token{};
    EXPECT_EQ(f.C_GetTokenInfo(0, &token), CKR_TOKEN_NOT_PRESENT);
    CK_SESSION_HANDLE again = CK_INVALID_HANDLE;
    EXPECT_EQ(f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &again),
              CKR_TOKEN_NOT_PRESENT);
    EXPECT_FALSE(token_listed());

    // Back, but not noticed before the next refresh.
    server = p11test::start_server();
    EXPECT_EQ(f.C_GetTokenInfo(0, &token), CKR_TOKEN_NOT_PRESENT);
    const CK_SESSION_HANDLE fresh = session();
    EXPECT_EQ(f.C_GetTokenInfo(0, &token), CKR_OK);
    const auto keys = find_objects(fresh, CKO_PRIVATE_KEY);
    ASSERT_EQ(keys.size(), 2u);
    expect_working_signature(fresh, keys.front());
}

INSTANTIATE_TEST_SUITE_P(meeting, p11_server_gone,
                         testing::Values(meets_gone_server_in::sign,
                                         meets_gone_server_in::first_search),
                         [](const auto& info) { return testing::PrintToString(info.param); });

} // namespace
