// The loaded module against a local server that refuses, fails or goes
// away: what the application sees through the function list.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "p11_module.h"
#include "rv_matcher.h"
#include "server_error_cases.h"
#include "stand_in_server.h"

namespace {

using namespace p11test;
using bytes = std::vector<CK_BYTE>;

// The length that sign offers C_Sign; the server's signatures fit it, since
// expect_working_signature asserts CKR_OK with a buffer of this size.
constexpr std::size_t signature_size = 256;
// Fill of sign's buffer: after a failed call, 256 bytes of 0xEE show that the module wrote nothing
// into it.
constexpr CK_BYTE untouched = 0xEE;

// One complete search for objects of class cls. The 16-slot vector caps the result at 16. count
// starts at 0, so a C_FindObjects that fails without setting it yields an empty vector. Each step
// is only an EXPECT, so the later steps still run.
std::vector<CK_OBJECT_HANDLE> find_objects(CK_SESSION_HANDLE s, CK_OBJECT_CLASS cls)
{
    CK_ATTRIBUTE tmpl{CKA_CLASS, &cls, sizeof cls};
    std::vector<CK_OBJECT_HANDLE> found(16);
    CK_ULONG count = 0;
    EXPECT_EQ(module().C_FindObjectsInit(s, &tmpl, 1), CKR_OK);
    EXPECT_EQ(module().C_FindObjects(s, found.data(), found.size(), &count), CKR_OK);
    EXPECT_EQ(module().C_FindObjectsFinal(s), CKR_OK);
    found.resize(count);
    return found;
}

// Each test gets a module state of its own. server_ is started by its member initialiser, which
// runs before the constructor body, so the server is already up when C_Initialize is called; the
// destructor finalises the module.
class P11ServerFailure : public testing::Test {
protected:
    P11ServerFailure() { EXPECT_EQ(p11().C_Initialize(nullptr), CKR_OK); }
    // The result is not checked, so teardown adds no failure of its own.
    ~P11ServerFailure() override { p11().C_Finalize(nullptr); }

    static CK_FUNCTION_LIST& p11() { return module(); }
    void start() { server_ = start_server(); }
    // After stop_server and before start, server_ is empty and server() must not be called.
    void stop_server() { server_.reset(); }
    standin::local_server& server() { return *server_; }

    // Refreshes the slot before opening, so a token the module has not yet noticed becomes
    // present; one present token is expected, but the session is opened whatever the count.
    CK_SESSION_HANDLE session()
    {
        EXPECT_EQ(refresh_presence(), 1u);
        return open_session();
    }

    CK_RV sign_init(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key)
    {
        CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
        return p11().C_SignInit(s, &mech, key);
    }

    // Works on a copy of data_ and refills signature with untouched on every call, so a check
    // after a failure never sees bytes of an earlier signature.
    CK_RV sign(CK_SESSION_HANDLE s, bytes& signature)
    {
        bytes data = data_;
        signature.assign(signature_size, untouched);
        CK_ULONG length = signature.size();
        return p11().C_Sign(s, data.data(), data.size(), signature.data(), &length);
    }

    // A signature that the server makes with its first key and that key's
    // certificate verifies.
    void expect_working_signature(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE key)
    {
        // A failing ASSERT returns from this helper only; the test that called it goes on.
        ASSERT_EQ(sign_init(s, key), CKR_OK);
        bytes signature;
        ASSERT_EQ(sign(s, signature), CKR_OK);
        EXPECT_TRUE(verify_pkcs1(server().identities()[0], data_, signature));
    }

    // The list call of a client that never asks for the count first.
    bool token_listed()
    {
        // Room for one slot, present tokens only: the returned count, 1 or 0, tells whether the
        // token is listed; the slot number is not looked at.
        CK_SLOT_ID slot = 99;
        CK_ULONG count = 1;
        EXPECT_EQ(p11().C_GetSlotList(CK_TRUE, &slot, &count), CKR_OK);
        return count == 1;
    }

    std::unique_ptr<standin::local_server> server_ = start_server();
    const bytes data_ = sha256_digest_info("a document");
};

class P11ServerError : public P11ServerFailure,
                       public testing::WithParamInterface<server_error_case> {};

// For code 4 the table gives CKR_FUNCTION_CANCELED and device error 4; for code -1 it gives
// CKR_FUNCTION_FAILED and 0xFFFFFFFF.
TEST_P(P11ServerError, FailsTheSignatureAndShowsAsDeviceError)
{
    const CK_SESSION_HANDLE s = session();
    const auto keys = find_objects(s, CKO_PRIVATE_KEY);
    ASSERT_EQ(keys.size(), 2u);
    ASSERT_EQ(sign_init(s, keys.back()), CKR_OK);

    // Set after the search and sign_init, so the refusal meets the signature request.
    server().answer_error(GetParam().code, "refused at the server");
    bytes signature;
    EXPECT_THAT(sign(s, signature), RvIs(GetParam().rv));
    EXPECT_EQ(signature, bytes(signature_size, untouched));
    EXPECT_EQ(device_error(s), GetParam().device_error);
    EXPECT_TRUE(token_listed()) << "a server's refusal leaves the token present";

    // The failed signature has ended; the session goes on.
    EXPECT_THAT(sign(s, signature), RvIs(CKR_OPERATION_NOT_INITIALIZED));
    EXPECT_EQ(device_error(s), GetParam().device_error) << "kept until the next server call";

    server().answer_normally();
    expect_working_signature(s, keys.back());
    // The successful signature resets the device error to 0.
    EXPECT_EQ(device_error(s), 0u);
}

// server_error_case_name gives code -1 the name code_minus_1, since a test name may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(P11, P11ServerError, testing::ValuesIn(server_error_cases),
                         server_error_case_name);

TEST_F(P11ServerFailure, CancelledFirstSearchIsAskedAgain)
{
    const CK_SESSION_HANDLE s = session();
    // Code 3 maps to CKR_FUNCTION_CANCELED and device error 3, as in the table; the next search
    // fetches again and finds both certificates.
    server().answer_error(3, "login cancelled");
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_ATTRIBUTE tmpl{CKA_CLASS, &cls, sizeof cls};
    EXPECT_EQ(p11().C_FindObjectsInit(s, &tmpl, 1), CKR_FUNCTION_CANCELED);
    EXPECT_EQ(device_error(s), 3u);

    server().answer_normally();
    EXPECT_EQ(find_objects(s, CKO_CERTIFICATE).size(), 2u);
    EXPECT_EQ(device_error(s), 0u);
}

TEST_F(P11ServerFailure, BrokenConnectionFailsOnlyTheCall)
{
    const CK_SESSION_HANDLE s = session();
    const auto keys = find_objects(s, CKO_PRIVATE_KEY);
    ASSERT_EQ(sign_init(s, keys.front()), CKR_OK);
    // The server reads the request and closes. The call fails with device error 10, the value the
    // table gives an error answer naming code 0, and the token stays listed.
    server().read_and_close();
    bytes signature;
    EXPECT_EQ(sign(s, signature), CKR_FUNCTION_FAILED);
    EXPECT_EQ(device_error(s), 10u);
    EXPECT_TRUE(token_listed());

    server().answer_normally();
    expect_working_signature(s, keys.front());
}

// Where the application meets the missing server: in a signature of an
// established session, or in the first search, which fetches the objects.
enum class meets_gone_server_in { sign, first_search };

std::ostream& operator<<(std::ostream& os, meets_gone_server_in m)
{
    return os << (m == meets_gone_server_in::sign ? "InSign" : "InFirstSearch");
}

class P11ServerGone : public P11ServerFailure,
                      public testing::WithParamInterface<meets_gone_server_in> {};

// Run for both routes: a lost server ends the session in use and the unused other alike, and the
// token counts as absent until session() refreshes the slot.
TEST_P(P11ServerGone, EndsEverySessionAndTheTokenUntilTheNextRefresh)
{
    const CK_SESSION_HANDLE s = session();
    const CK_SESSION_HANDLE other = session();
    CK_RV rv = CKR_OK;
    if (GetParam() == meets_gone_server_in::sign) {
        const auto keys = find_objects(s, CKO_PRIVATE_KEY);
        ASSERT_EQ(sign_init(s, keys.front()), CKR_OK);
        // Stopped after sign_init, so the missing server is met by C_Sign.
        stop_server();
        bytes signature;
        rv = sign(s, signature);
        EXPECT_EQ(signature, bytes(signature_size, untouched));
    } else {
        stop_server();
        CK_ATTRIBUTE none{};
        rv = p11().C_FindObjectsInit(s, &none, 0);
    }
    EXPECT_EQ(rv, CKR_SESSION_HANDLE_INVALID);

    CK_SESSION_INFO info{};
    EXPECT_EQ(p11().C_GetSessionInfo(s, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11().C_GetSessionInfo(other, &info), CKR_SESSION_HANDLE_INVALID);
    CK_TOKEN_INFO token{};
    EXPECT_EQ(p11().C_GetTokenInfo(0, &token), CKR_TOKEN_NOT_PRESENT);
    CK_SESSION_HANDLE again = CK_INVALID_HANDLE;
    EXPECT_EQ(p11().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &again),
              CKR_TOKEN_NOT_PRESENT);
    EXPECT_FALSE(token_listed());

    // Back, but not noticed before the next refresh.
    start();
    // start alone is not enough: the token shows again only after the refresh inside session().
    EXPECT_EQ(p11().C_GetTokenInfo(0, &token), CKR_TOKEN_NOT_PRESENT);
    const CK_SESSION_HANDLE fresh = session();
    EXPECT_EQ(p11().C_GetTokenInfo(0, &token), CKR_OK);
    const auto keys = find_objects(fresh, CKO_PRIVATE_KEY);
    ASSERT_EQ(keys.size(), 2u);
    expect_working_signature(fresh, keys.front());
}

INSTANTIATE_TEST_SUITE_P(P11, P11ServerGone,
                         testing::Values(meets_gone_server_in::sign,
                                         meets_gone_server_in::first_search),
                         [](const auto& info) { return testing::PrintToString(info.param); });

} // namespace
