// Sessions: handles, their information, login and logout.
#include <gtest/gtest.h>

#include "p11_fixture.h"

namespace {

using p11test::open_session;

class p11_sessions : public p11test::with_token {};

// Closing handle 1 does not free its number: a second close of it fails, and the next open gets 3.
TEST_F(p11_sessions, handles_count_up_from_one_and_are_not_reused)
{
    EXPECT_EQ(open_session(), 1u);
    EXPECT_EQ(open_session(), 2u);
    EXPECT_EQ(f.C_CloseSession(1), CKR_OK);
    EXPECT_EQ(f.C_CloseSession(1), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(open_session(), 3u);
}

// After Finalize and Initialize the token counts as absent until refresh_presence: the open fails
// and leaves h at 77, and handles start again at 1.
TEST_F(p11_sessions, a_new_module_state_starts_again_at_one_with_the_token_absent)
{
    open_session();
    open_session();
    ASSERT_EQ(f.C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE h = 77;
    EXPECT_EQ(f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(h, 77u);
    p11test::refresh_presence();
    EXPECT_EQ(open_session(), 1u);
}

// A read-write request still yields flags CKF_SERIAL_SESSION and, after login with the one-byte
// PIN, state CKS_RO_USER_FUNCTIONS; a second logout also returns CKR_OK.
TEST_F(p11_sessions, every_session_is_a_read_only_user_session)
{
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(f.C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h),
              CKR_OK);
    CK_UTF8CHAR pin[] = {'x'};
    ASSERT_EQ(f.C_Login(h, CKU_USER, pin, 1), CKR_OK);
    CK_SESSION_INFO info;
    ASSERT_EQ(f.C_GetSessionInfo(h, &info), CKR_OK);
    EXPECT_EQ(info.slotID, 0u);
    EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION);
    EXPECT_EQ(info.ulDeviceError, 0u);
    EXPECT_EQ(f.C_Logout(h), CKR_OK);
    EXPECT_EQ(f.C_Logout(h), CKR_OK);
}

TEST_F(p11_sessions, closing_an_unknown_handle_leaves_the_token_alone)
{
    const CK_SESSION_HANDLE h = open_session();
    // With one session open, h is 1, so h + 10 names no session.
    EXPECT_EQ(f.C_CloseSession(h + 10), CKR_SESSION_HANDLE_INVALID);
    CK_SESSION_INFO info;
    EXPECT_EQ(f.C_GetSessionInfo(h + 10, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_TRUE(token_present());
    EXPECT_EQ(f.C_GetSessionInfo(h, &info), CKR_OK);
}

TEST_F(p11_sessions, close_all_ends_every_session_of_a_present_token)
{
    const CK_SESSION_HANDLE a = open_session();
    const CK_SESSION_HANDLE b = open_session();
    // Afterwards the token reports no sessions, and the next handle follows b instead of reusing a
    // or b.
    EXPECT_EQ(f.C_CloseAllSessions(0), CKR_OK);
    CK_SESSION_INFO info;
    EXPECT_EQ(f.C_GetSessionInfo(a, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(f.C_GetSessionInfo(b, &info), CKR_SESSION_HANDLE_INVALID);
    CK_TOKEN_INFO token;
    ASSERT_EQ(f.C_GetTokenInfo(0, &token), CKR_OK);
    EXPECT_EQ(token.ulSessionCount, 0u);
    EXPECT_EQ(open_session(), b + 1);
}

TEST_F(p11_sessions, a_failed_open_leaves_the_callers_variable)
{
    CK_SESSION_HANDLE h = 1234;
    // Without CKF_SERIAL_SESSION the open is refused, and slot 3 does not exist; neither failure
    // writes h.
    EXPECT_EQ(f.C_OpenSession(0, CKF_RW_SESSION, nullptr, nullptr, &h),
              CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(h, 1234u);
    EXPECT_EQ(f.C_OpenSession(3, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(h, 1234u);
}

TEST_F(p11_sessions, the_notification_callback_is_never_called)
{
    CK_SESSION_HANDLE h = 0;
    // Static, so that the captureless lambda, which converts to the CK_NOTIFY function pointer,
    // can set it.
    static bool called = false;
    const CK_NOTIFY notify = [](CK_SESSION_HANDLE, CK_NOTIFICATION, void*) -> CK_RV {
        called = true;
        return CKR_OK;
    };
    ASSERT_EQ(f.C_OpenSession(0, CKF_SERIAL_SESSION, &called, notify, &h), CKR_OK);
    CK_MECHANISM m{CKM_RSA_PKCS, nullptr, 0};
    // Key handle 2 is used without a search; the open and the started signature give the module
    // two occasions to notify.
    ASSERT_EQ(f.C_SignInit(h, &m, 2), CKR_OK);
    EXPECT_FALSE(called);
}

} // namespace
