// Which check answers first, export by export, in each state of the module:
// one table for the module's tests on every platform.
#pragma once

#include <functional>
#include <ostream>

#include "cryptoki.h"

namespace p11test::check_order {

// h is a session of the present token, or a handle that names none.
using call = std::function<CK_RV(CK_FUNCTION_LIST&, CK_SESSION_HANDLE h)>;

struct order_case {
    // Also the test suffix and the printed name of the parameter.
    const char* name;
    call run;
    CK_RV not_initialized; // before C_Initialize and after C_Finalize
    CK_RV token_absent;    // initialised, presence never refreshed
    CK_RV token_present;   // the local server runs and was found
};

// What the calls write into.
inline CK_INFO info;
// These are inline variables, each one object in the program and shared by every case; the calls
// write into them, and no case reads them back.
inline CK_SLOT_INFO slot_info;
inline CK_TOKEN_INFO token_info;
inline CK_MECHANISM_INFO mech_info;
inline CK_SESSION_INFO session_info;
// Shared length output for the mechanism list, find and sign cases.
inline CK_ULONG count = 0;
// OpenSession_parallel passes flags 0, without CKF_SERIAL_SESSION, so a present token answers
// CKR_SESSION_PARALLEL_NOT_SUPPORTED and no session is kept.
inline CK_SESSION_HANDLE handle = 0;
// Four entries, matching the maximum count of 4 passed to C_FindObjects.
inline CK_OBJECT_HANDLE objects[4];
// The data to sign: its first byte is 0x30 and the rest are zero.
inline CK_BYTE data[51] = {0x30};
// Login_null_pin passes null with length 5 and Login_so passes length 0, yet both get CKR_OK on a
// present token.
inline CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
// Has no parameters; a present token refuses this mechanism in both C_GetMechanismInfo and
// C_SignInit.
inline CK_MECHANISM sha256_rsa{CKM_SHA256_RSA_PKCS, nullptr, 0};
// pValue is null, so a call can only ask for the length.
inline CK_ATTRIBUTE class_attribute{CKA_CLASS, nullptr, 0};

// Short alias for the answer most rows expect before C_Initialize.
inline constexpr CK_RV not_init = CKR_CRYPTOKI_NOT_INITIALIZED;

// A row with CKR_ARGUMENTS_BAD in every column shows that the null-pointer check answers before
// the initialisation state. Rows that give slot 1 CKR_SLOT_ID_INVALID once initialised show that
// the slot number is checked before the token, with slot 0 the only valid one. Rows whose last two
// columns differ need a present token. Unsupported functions answer the same in every state, and
// C_GetFunctionList succeeds even before C_Initialize.
inline const order_case cases[] = {
    {"GetInfo_null", [](auto& f, auto) { return f.C_GetInfo(nullptr); }, CKR_ARGUMENTS_BAD,
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"GetInfo", [](auto& f, auto) { return f.C_GetInfo(&info); }, not_init, CKR_OK, CKR_OK},
    {"GetFunctionList_null", [](auto& f, auto) { return f.C_GetFunctionList(nullptr); },
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"GetFunctionList",
     [](auto& f, auto) {
         // A local pointer, so the list is fetched only for the return value.
         CK_FUNCTION_LIST_PTR p = nullptr;
         return f.C_GetFunctionList(&p);
     },
     CKR_OK, CKR_OK, CKR_OK},
    {"Finalize_reserved", [](auto& f, auto) { return f.C_Finalize(&info); }, CKR_ARGUMENTS_BAD,
     CKR_ARGUMENTS_BAD, CKR_ARGUMENTS_BAD},
    {"Initialize_reserved",
     [](auto& f, auto) {
         // A non-null pReserved makes the arguments bad in every state, whatever the
         // initialisation state.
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
         // count is shared with other rows, so it is reset before the call to keep the result
         // independent of earlier cases.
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

// gtest prints parameters with this, so failures show the case name instead of the struct's raw
// bytes.
inline void PrintTo(const order_case& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace p11test::check_order
