// Which check answers first, export by export, in each state of the module.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "p11_module.h"
#include "rv_matcher.h"

namespace {

using p11test::module;
using p11test::RvIs;

// h is a session of the present token, or a handle that names none.
using call = std::function<CK_RV(CK_FUNCTION_LIST&, CK_SESSION_HANDLE h)>;

struct order_case {
    std::string name;
    call run;
    CK_RV not_initialized; // before C_Initialize and after C_Finalize
    CK_RV token_absent;    // initialised, presence never refreshed
    CK_RV token_present;   // the local server runs and was found
};

CK_INFO info;
CK_SLOT_INFO slot_info;
CK_TOKEN_INFO token_info;
CK_MECHANISM_INFO mech_info;
CK_SESSION_INFO session_info;
CK_ULONG count = 0;
CK_SESSION_HANDLE handle = 0;
CK_OBJECT_HANDLE objects[4];
CK_BYTE data[51] = {0x30};
CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
CK_MECHANISM sha256_rsa{CKM_SHA256_RSA_PKCS, nullptr, 0};
CK_ATTRIBUTE class_attribute{CKA_CLASS, nullptr, 0};

constexpr CK_RV not_init = CKR_CRYPTOKI_NOT_INITIALIZED;

const order_case cases[] = {
    {"GetInfo_null", [](auto& f, auto) { return f.C_GetInfo(nullptr); }, CKR_ARGUMENTS_BAD,
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"GetInfo", [](auto& f, auto) { return f.C_GetInfo(&info); }, not_init, CKR_OK, CKR_OK},
    {"GetFunctionList_null", [](auto& f, auto) { return f.C_GetFunctionList(nullptr); },
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"GetFunctionList",
     [](auto& f, auto) {
         CK_FUNCTION_LIST_PTR p = nullptr;
         return f.C_GetFunctionList(&p);
     },
     CKR_OK, CKR_OK, CKR_OK},
    {"Finalize_reserved", [](auto& f, auto) { return f.C_Finalize(&info); }, CKR_ARGUMENTS_BAD,
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"Initialize_reserved",
     [](auto& f, auto) {
         CK_C_INITIALIZE_ARGS a{};
         a.pReserved = &info;
         return f.C_Initialize(&a);
     },
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"GetSlotList_null_count",
     [](auto& f, auto) { return f.C_GetSlotList(CK_TRUE, nullptr, nullptr); }, CKR_ARGUMENTS_BAD,
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"GetSlotInfo_null", [](auto& f, auto) { return f.C_GetSlotInfo(1, nullptr); },
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"GetSlotInfo_slot1", [](auto& f, auto) { return f.C_GetSlotInfo(1, &slot_info); }, not_init,
     CKR_SLOT_ID_INVALID, CKR_SLOT_ID_INVALID},
    {"GetSlotInfo", [](auto& f, auto) { return f.C_GetSlotInfo(0, &slot_info); }, not_init, CKR_OK,
     CKR_OK},
    {"GetTokenInfo_null", [](auto& f, auto) { return f.C_GetTokenInfo(1, nullptr); },
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"GetTokenInfo_slot1", [](auto& f, auto) { return f.C_GetTokenInfo(1, &token_info); }, not_init,
     CKR_SLOT_ID_INVALID, CKR_SLOT_ID_INVALID},
    {"GetTokenInfo", [](auto& f, auto) { return f.C_GetTokenInfo(0, &token_info); }, not_init,
     CKR_TOKEN_NOT_PRESENT, CKR_OK},
    {"GetMechanismList_null_count",
     [](auto& f, auto) { return f.C_GetMechanismList(1, nullptr, nullptr); }, CKR_ARGUMENTS_BAD,
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"GetMechanismList_slot1",
     [](auto& f, auto) { return f.C_GetMechanismList(1, nullptr, &count); }, not_init,
     CKR_SLOT_ID_INVALID, CKR_SLOT_ID_INVALID},
    {"GetMechanismList", [](auto& f, auto) { return f.C_GetMechanismList(0, nullptr, &count); },
     not_init, CKR_TOKEN_NOT_PRESENT, CKR_OK},
    {"GetMechanismInfo_null",
     [](auto& f, auto) { return f.C_GetMechanismInfo(1, CKM_SHA256_RSA_PKCS, nullptr); },
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"GetMechanismInfo_slot1",
     [](auto& f, auto) { return f.C_GetMechanismInfo(1, CKM_SHA256_RSA_PKCS, &mech_info); },
     not_init, CKR_SLOT_ID_INVALID, CKR_SLOT_ID_INVALID},
    {"GetMechanismInfo_unknown",
     [](auto& f, auto) { return f.C_GetMechanismInfo(0, CKM_SHA256_RSA_PKCS, &mech_info); },
     not_init, CKR_TOKEN_NOT_PRESENT, CKR_MECHANISM_INVALID},
    {"GetMechanismInfo",
     [](auto& f, auto) { return f.C_GetMechanismInfo(0, CKM_RSA_PKCS_PSS, &mech_info); }, not_init,
     CKR_TOKEN_NOT_PRESENT, CKR_OK},
    {"OpenSession_null",
     [](auto& f, auto) { return f.C_OpenSession(1, 0, nullptr, nullptr, nullptr); },
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"OpenSession_slot1",
     [](auto& f, auto) { return f.C_OpenSession(1, 0, nullptr, nullptr, &handle); }, not_init,
     CKR_SLOT_ID_INVALID, CKR_SLOT_ID_INVALID},
    {"OpenSession_parallel",
     [](auto& f, auto) { return f.C_OpenSession(0, 0, nullptr, nullptr, &handle); }, not_init,
     CKR_TOKEN_NOT_PRESENT, CKR_SESSION_PARALLEL_NOT_SUPPORTED},
    {"CloseSession_unknown", [](auto& f, auto) { return f.C_CloseSession(999); }, not_init,
     CKR_SESSION_HANDLE_INVALID, CKR_SESSION_HANDLE_INVALID},
    {"CloseAllSessions_slot1", [](auto& f, auto) { return f.C_CloseAllSessions(1); }, not_init,
     CKR_SLOT_ID_INVALID, CKR_SLOT_ID_INVALID},
    {"GetSessionInfo_null", [](auto& f, auto h) { return f.C_GetSessionInfo(h, nullptr); },
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"GetSessionInfo", [](auto& f, auto h) { return f.C_GetSessionInfo(h, &session_info); },
     not_init, CKR_SESSION_HANDLE_INVALID, CKR_OK},
    {"Login_null_pin", [](auto& f, auto h) { return f.C_Login(h, CKU_USER, nullptr, 5); }, not_init,
     CKR_SESSION_HANDLE_INVALID, CKR_OK},
    {"Login_context_specific",
     [](auto& f, auto h) { return f.C_Login(h, CKU_CONTEXT_SPECIFIC, pin, 4); }, not_init,
     CKR_SESSION_HANDLE_INVALID, CKR_OPERATION_NOT_INITIALIZED},
    {"Login_type3", [](auto& f, auto h) { return f.C_Login(h, 3, pin, 4); }, not_init,
     CKR_SESSION_HANDLE_INVALID, CKR_OPERATION_NOT_INITIALIZED},
    {"Login_so", [](auto& f, auto h) { return f.C_Login(h, CKU_SO, pin, 0); }, not_init,
     CKR_SESSION_HANDLE_INVALID, CKR_OK},
    {"Logout", [](auto& f, auto h) { return f.C_Logout(h); }, not_init, CKR_SESSION_HANDLE_INVALID,
     CKR_OK},
    {"FindObjectsInit_null", [](auto& f, auto h) { return f.C_FindObjectsInit(h, nullptr, 1); },
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"FindObjects_null_list",
     [](auto& f, auto h) { return f.C_FindObjects(h, nullptr, 1, &count); }, CKR_ARGUMENTS_BAD,
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"FindObjects_null_count",
     [](auto& f, auto h) { return f.C_FindObjects(h, objects, 4, nullptr); }, CKR_ARGUMENTS_BAD,
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"FindObjects_inactive", [](auto& f, auto h) { return f.C_FindObjects(h, objects, 4, &count); },
     not_init, CKR_SESSION_HANDLE_INVALID, CKR_OPERATION_NOT_INITIALIZED},
    {"FindObjectsFinal_inactive", [](auto& f, auto h) { return f.C_FindObjectsFinal(h); }, not_init,
     CKR_SESSION_HANDLE_INVALID, CKR_OPERATION_NOT_INITIALIZED},
    {"GetAttributeValue_null",
     [](auto& f, auto h) { return f.C_GetAttributeValue(h, 1, nullptr, 1); }, CKR_ARGUMENTS_BAD,
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"GetAttributeValue_unknown_object",
     [](auto& f, auto h) { return f.C_GetAttributeValue(h, 99, &class_attribute, 1); }, not_init,
     CKR_SESSION_HANDLE_INVALID, CKR_OBJECT_HANDLE_INVALID},
    {"SignInit_null", [](auto& f, auto h) { return f.C_SignInit(h, nullptr, 2); },
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"SignInit_mechanism", [](auto& f, auto h) { return f.C_SignInit(h, &sha256_rsa, 2); },
     not_init, CKR_SESSION_HANDLE_INVALID, CKR_MECHANISM_INVALID},
    {"Sign_null_data", [](auto& f, auto h) { return f.C_Sign(h, nullptr, 0, nullptr, &count); },
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"Sign_null_length", [](auto& f, auto h) { return f.C_Sign(h, data, 51, nullptr, nullptr); },
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"Sign_inactive",
     [](auto& f, auto h) {
         count = 0;
         return f.C_Sign(h, data, 51, nullptr, &count);
     },
     not_init, CKR_SESSION_HANDLE_INVALID, CKR_OPERATION_NOT_INITIALIZED},
    {"Encrypt", [](auto& f, auto) { return f.C_Encrypt(0, nullptr, 0, nullptr, nullptr); },
     CKR_FUNCTION_NOT_SUPPORTED, CKR_FUNCTION_NOT_SUPPORTED, CKR_FUNCTION_NOT_SUPPORTED},
    {"SignUpdate", [](auto& f, auto h) { return f.C_SignUpdate(h, data, 51); },
     CKR_FUNCTION_NOT_SUPPORTED, CKR_FUNCTION_NOT_SUPPORTED, CKR_FUNCTION_NOT_SUPPORTED},
    {"GetFunctionStatus", [](auto& f, auto h) { return f.C_GetFunctionStatus(h); },
     CKR_FUNCTION_NOT_SUPPORTED, CKR_FUNCTION_NOT_SUPPORTED, CKR_FUNCTION_NOT_SUPPORTED},
    {"WaitForSlotEvent", [](auto& f, auto) { return f.C_WaitForSlotEvent(0, nullptr, nullptr); },
     CKR_FUNCTION_NOT_SUPPORTED, CKR_FUNCTION_NOT_SUPPORTED, CKR_FUNCTION_NOT_SUPPORTED},
};

class p11_check_order : public testing::TestWithParam<order_case> {};

TEST_P(p11_check_order, answers_in_every_state)
{
    auto& f = module();
    const order_case& c = GetParam();
    constexpr CK_SESSION_HANDLE no_session = 1;

    EXPECT_THAT(c.run(f, no_session), RvIs(c.not_initialized)) << "before C_Initialize";

    ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
    EXPECT_THAT(c.run(f, no_session), RvIs(c.token_absent)) << "token absent";
    {
        auto server = p11test::start_server();
        EXPECT_THAT(c.run(f, no_session), RvIs(c.token_absent)) << "server running, not looked for";
        ASSERT_EQ(p11test::refresh_presence(), 1u);
        const CK_SESSION_HANDLE h = p11test::open_session();
        EXPECT_THAT(c.run(f, h), RvIs(c.token_present)) << "token present";
    }
    ASSERT_EQ(f.C_Finalize(nullptr), CKR_OK);

    EXPECT_THAT(c.run(f, no_session), RvIs(c.not_initialized)) << "after C_Finalize";
}

INSTANTIATE_TEST_SUITE_P(exports, p11_check_order, testing::ValuesIn(cases),
                         [](const auto& info) { return info.param.name; });

TEST(p11_initialize_args, checks_arguments_before_the_state)
{
    auto& f = module();
    CK_C_INITIALIZE_ARGS callbacks{};
    callbacks.CreateMutex = [](void**) -> CK_RV { return CKR_GENERAL_ERROR; };
    callbacks.DestroyMutex = [](void*) -> CK_RV { return CKR_GENERAL_ERROR; };
    callbacks.LockMutex = [](void*) -> CK_RV { return CKR_GENERAL_ERROR; };
    callbacks.UnlockMutex = [](void*) -> CK_RV { return CKR_GENERAL_ERROR; };

    CK_C_INITIALIZE_ARGS no_os_locking = callbacks;
    no_os_locking.flags = CKF_LIBRARY_CANT_CREATE_OS_THREADS;
    EXPECT_EQ(f.C_Initialize(&no_os_locking), CKR_CANT_LOCK);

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
    EXPECT_EQ(f.C_Initialize(&no_os_locking), CKR_CANT_LOCK);
    CK_SESSION_INFO si;
    EXPECT_EQ(f.C_GetSessionInfo(h, &si), CKR_OK);

    EXPECT_EQ(f.C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(f.C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);

    CK_C_INITIALIZE_ARGS plain{};
    EXPECT_EQ(f.C_Initialize(&plain), CKR_OK);
    EXPECT_EQ(f.C_Finalize(nullptr), CKR_OK);
}

} // namespace
