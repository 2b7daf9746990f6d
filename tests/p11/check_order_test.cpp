// Which check answers first, export by export, in each state of the module.
#include <gtest/gtest.h>

#include "check_order_cases.h"
#include "p11_module.h"
#include "rv_matcher.h"

namespace {

using p11test::module;
using p11test::RvIs;

using namespace p11test::check_order;

class p11_check_order : public testing::TestWithParam<order_case> {};

TEST_P(p11_check_order, answers_in_every_state)
{
    auto& f = module();
    const order_case& c = GetParam();
    // Handle 1 stands for a session in the states where none can exist.
    constexpr CK_SESSION_HANDLE no_session = 1;

    EXPECT_THAT(c.run(f, no_session), RvIs(c.not_initialized)) << "before C_Initialize";

    ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
    EXPECT_THAT(c.run(f, no_session), RvIs(c.token_absent)) << "token absent";
    {
        // The server lives until the end of this block, so it is stopped before C_Finalize.
        auto server = p11test::start_server();
        // Starting the server alone changes nothing: the token counts as present only after
        // refresh_presence, which must return 1 before a session is opened.
        EXPECT_THAT(c.run(f, no_session), RvIs(c.token_absent)) << "server running, not looked for";
        ASSERT_EQ(p11test::refresh_presence(), 1u);
        const CK_SESSION_HANDLE h = p11test::open_session();
        EXPECT_THAT(c.run(f, h), RvIs(c.token_present)) << "token present";
    }
    ASSERT_EQ(f.C_Finalize(nullptr), CKR_OK);

    // After C_Finalize every case must answer as it did before C_Initialize.
    EXPECT_THAT(c.run(f, no_session), RvIs(c.not_initialized)) << "after C_Finalize";
}

INSTANTIATE_TEST_SUITE_P(exports, p11_check_order, testing::ValuesIn(cases),
                         [](const auto& info) { return info.param.name; });

TEST(p11_initialize_args, checks_arguments_before_the_state)
{
    auto& f = module();
    CK_C_INITIALIZE_ARGS callbacks{};
    // Every callback fails, so initialisation would fail if the module ever called one.
    callbacks.CreateMutex = [](void**) -> CK_RV { return CKR_GENERAL_ERROR; };
    callbacks.DestroyMutex = [](void*) -> CK_RV { return CKR_GENERAL_ERROR; };
    callbacks.LockMutex = [](void*) -> CK_RV { return CKR_GENERAL_ERROR; };
    callbacks.UnlockMutex = [](void*) -> CK_RV { return CKR_GENERAL_ERROR; };

    CK_C_INITIALIZE_ARGS no_os_locking = callbacks;
    no_os_locking.flags = CKF_LIBRARY_CANT_CREATE_OS_THREADS;
    // Callbacks without CKF_OS_LOCKING_OK would oblige the module to use them, and it answers
    // CKR_CANT_LOCK instead.
    EXPECT_EQ(f.C_Initialize(&no_os_locking), CKR_CANT_LOCK);

    // Leaving out any one of the four callbacks makes the arguments bad, even with OS locking
    // allowed.
    for (int missing = 0; missing < 4; ++missing) {
        CK_C_INITIALIZE_ARGS mixed = callbacks;
        mixed.flags = CKF_OS_LOCKING_OK;
        switch (missing) {
        case 0:
            mixed.CreateMutex = nullptr;
            break;
        case 1:
            mixed.DestroyMutex = nullptr;
            break;
        case 2:
            mixed.LockMutex = nullptr;
            break;
        default:
            mixed.UnlockMutex = nullptr;
            break;
        }
        EXPECT_EQ(f.C_Initialize(&mixed), CKR_ARGUMENTS_BAD)
            << "callback " << missing << " missing";
    }

    // Callbacks with OS locking: accepted, never called (they would fail).
    CK_C_INITIALIZE_ARGS os_locking = callbacks;
    os_locking.flags = CKF_OS_LOCKING_OK;
    ASSERT_EQ(f.C_Initialize(&os_locking), CKR_OK);

    auto server = p11test::start_server();
    ASSERT_EQ(p11test::refresh_presence(), 1u);
    const CK_SESSION_HANDLE h = p11test::open_session();

    // A second C_Initialize keeps the state and its sessions.
    EXPECT_EQ(f.C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    // Arguments are still checked while already initialised: bad ones give CKR_CANT_LOCK, not
    // CKR_CRYPTOKI_ALREADY_INITIALIZED.
    EXPECT_EQ(f.C_Initialize(&no_os_locking), CKR_CANT_LOCK);
    CK_SESSION_INFO si;
    // The refused C_Initialize calls left the earlier session usable.
    EXPECT_EQ(f.C_GetSessionInfo(h, &si), CKR_OK);

    EXPECT_EQ(f.C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(f.C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);

    // All-zero arguments initialise the same way as a null pointer.
    CK_C_INITIALIZE_ARGS plain{};
    EXPECT_EQ(f.C_Initialize(&plain), CKR_OK);
    EXPECT_EQ(f.C_Finalize(nullptr), CKR_OK);
}

} // namespace
