// The PKCS#11 entry points. Each frames a call: its lines, its checks in a
// fixed order, the work of the module state or a session, the result line.

// The exports are the library's ABI: their declarations must be visible
// before any other header brings in the same file.
#pragma GCC visibility push(default)
#include "cryptoki.h"
#pragma GCC visibility pop

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "argument_forms.h"
#include "logger_client.h"
#include "master.h"
#include "session.h"
#include "token_info.h"

using namespace ck;
namespace forms = ck::forms;

// Writes the "result: " line and returns the result.
#define RETURN_RV(expr) LOG_RESULT_AND_RETURN(CK_RV, expr)

namespace {

// Ends an exception at the C boundary (memory running out while a line is
// formatted or the module state is created): nothing may cross into C.
CK_RV boundary_failure() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_FUNCTION_FAILED;
    }
}

master* state() noexcept
{
    return master_holder().get();
}

CK_RV initialize(const CK_C_INITIALIZE_ARGS* args)
{
    if (args) {
        if (args->pReserved)
            return CKR_ARGUMENTS_BAD;
        const bool create = args->CreateMutex != nullptr;
        if ((args->DestroyMutex != nullptr) != create || (args->LockMutex != nullptr) != create ||
            (args->UnlockMutex != nullptr) != create)
            return CKR_ARGUMENTS_BAD;
        // The module locks with the system's primitives, never the callbacks.
        if (create && !(args->flags & CKF_OS_LOCKING_OK))
            return CKR_CANT_LOCK;
    }
    if (!install_master())
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    return CKR_OK;
}

} // namespace

extern "C" CK_RV C_Initialize(CK_VOID_PTR pInitArgs)
try {
    LOG_CALL();
    const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
    TESSARINE_LOG("args: ", forms::initialize_args{args});
    const CK_RV rv = initialize(args);
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_Finalize(CK_VOID_PTR pReserved)
try {
    LOG_CALL();
    TESSARINE_LOG("args: ", opaque_text{pReserved});
    CK_RV rv = CKR_OK;
    if (pReserved)
        rv = CKR_ARGUMENTS_BAD;
    else if (!destroy_master())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_GetInfo(CK_INFO_PTR pInfo)
try {
    LOG_CALL();
    TESSARINE_LOG("info: ", opaque_text{pInfo});
    CK_RV rv = CKR_OK;
    if (!pInfo)
        rv = CKR_ARGUMENTS_BAD;
    else if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    else
        fill_info(*pInfo);
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,
                               CK_ULONG_PTR pulCount)
try {
    LOG_CALL();
    TESSARINE_LOG("token present: ", forms::boolean{tokenPresent});
    TESSARINE_LOG("slot list: ", value_text{pSlotList, pulCount && *pulCount > 0});
    TESSARINE_LOG("slot count: ", value_text{pulCount});
    CK_RV rv = CKR_OK;
    if (!pulCount)
        rv = CKR_ARGUMENTS_BAD;
    else if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    if (rv != CKR_OK)
        RETURN_RV(rv);
    master& m = *state();
    // Clients that never ask with a null list would otherwise not see a
    // running server's token; a count-first client's list call finds the
    // token present and does not refresh again, so count and list agree.
    if (!pSlotList || !m.token_present())
        m.check_token_presence();
    const CK_ULONG count = tokenPresent == CK_TRUE ? (m.token_present() ? 1 : 0) : 1;
    const CK_ULONG room = *pulCount;
    *pulCount = count;
    if (pSlotList) {
        if (room < count)
            rv = CKR_BUFFER_TOO_SMALL;
        else if (count == 1)
            pSlotList[0] = the_slot;
    }
    TESSARINE_LOG("[out] slot count: ", *pulCount);
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
try {
    LOG_CALL();
    TESSARINE_LOG("slot id: ", slotID);
    TESSARINE_LOG("slot info: ", opaque_text{pInfo});
    CK_RV rv = CKR_OK;
    if (!pInfo)
        rv = CKR_ARGUMENTS_BAD;
    else if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    else if (slotID != the_slot)
        rv = CKR_SLOT_ID_INVALID;
    else
        fill_slot_info(*pInfo, state()->token_present());
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
try {
    LOG_CALL();
    TESSARINE_LOG("slot id: ", slotID);
    TESSARINE_LOG("token info: ", opaque_text{pInfo});
    CK_RV rv = CKR_OK;
    if (!pInfo)
        rv = CKR_ARGUMENTS_BAD;
    else if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    else if (slotID != the_slot)
        rv = CKR_SLOT_ID_INVALID;
    else if (!state()->token_present())
        rv = CKR_TOKEN_NOT_PRESENT;
    else
        fill_token_info(*pInfo, state()->session_count());
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                    CK_ULONG_PTR pulCount)
try {
    LOG_CALL();
    TESSARINE_LOG("slot id: ", slotID);
    TESSARINE_LOG("mech list: ", value_text{pMechanismList, pulCount && *pulCount > 0});
    TESSARINE_LOG("mech count: ", value_text{pulCount});
    CK_RV rv = CKR_OK;
    if (!pulCount)
        rv = CKR_ARGUMENTS_BAD;
    else if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    if (rv != CKR_OK)
        RETURN_RV(rv);
    if (slotID != the_slot) {
        rv = CKR_SLOT_ID_INVALID;
    } else if (!state()->token_present()) {
        rv = CKR_TOKEN_NOT_PRESENT;
    } else {
        const CK_ULONG room = *pulCount;
        *pulCount = mechanisms.size();
        if (pMechanismList) {
            if (room < mechanisms.size())
                rv = CKR_BUFFER_TOO_SMALL;
            else
                std::copy(mechanisms.begin(), mechanisms.end(), pMechanismList);
        }
    }
    TESSARINE_LOG("[out] mech count: ", *pulCount);
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                    CK_MECHANISM_INFO_PTR pInfo)
try {
    LOG_CALL();
    TESSARINE_LOG("slot id: ", slotID);
    TESSARINE_LOG("mech type: ", type);
    TESSARINE_LOG("mech info: ", opaque_text{pInfo});
    CK_RV rv = CKR_OK;
    if (!pInfo)
        rv = CKR_ARGUMENTS_BAD;
    else if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    else if (slotID != the_slot)
        rv = CKR_SLOT_ID_INVALID;
    else if (!state()->token_present())
        rv = CKR_TOKEN_NOT_PRESENT;
    else if (!fill_mechanism_info(type, *pInfo))
        rv = CKR_MECHANISM_INVALID;
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                               CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession)
try {
    LOG_CALL();
    TESSARINE_LOG("slot id: ", slotID);
    TESSARINE_LOG("flags: ", flags);
    TESSARINE_LOG("callback ctx: ", opaque_text{pApplication});
    TESSARINE_LOG("callback: ", forms::code(Notify));
    TESSARINE_LOG("session handle: ", value_text{phSession});
    CK_RV rv = CKR_OK;
    if (!phSession)
        rv = CKR_ARGUMENTS_BAD;
    else if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    if (rv != CKR_OK)
        RETURN_RV(rv);
    rv = state()->open_session(slotID, flags, *phSession);
    TESSARINE_LOG("[out] session handle: ", *phSession);
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_CloseSession(CK_SESSION_HANDLE hSession)
try {
    LOG_CALL();
    TESSARINE_LOG("session handle: ", hSession);
    const CK_RV rv = state() ? state()->close_session(hSession) : CKR_CRYPTOKI_NOT_INITIALIZED;
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_CloseAllSessions(CK_SLOT_ID slotID)
try {
    LOG_CALL();
    TESSARINE_LOG("slot id: ", slotID);
    CK_RV rv = CKR_OK;
    if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    else if (slotID != the_slot)
        rv = CKR_SLOT_ID_INVALID;
    else if (!state()->token_present())
        rv = CKR_TOKEN_NOT_PRESENT;
    else
        state()->close_all_sessions();
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
try {
    LOG_CALL();
    TESSARINE_LOG("session handle: ", hSession);
    TESSARINE_LOG("session info: ", opaque_text{pInfo});
    CK_RV rv = CKR_OK;
    if (!pInfo)
        rv = CKR_ARGUMENTS_BAD;
    else if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    else
        rv = state()->do_in_session(hSession,
                                    [&](session& s) { return s.get_session_info(*pInfo); });
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                         CK_ULONG ulPinLen)
try {
    LOG_CALL();
    TESSARINE_LOG("session handle: ", hSession);
    TESSARINE_LOG("user type: ", userType);
    TESSARINE_LOG("pin: ", opaque_text{pPin});
    TESSARINE_LOG("pin len: ", ulPinLen);
    CK_RV rv = CKR_OK;
    if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    else
        rv = state()->do_in_session(hSession,
                                    [&](session& s) { return s.login(userType, pPin, ulPinLen); });
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_Logout(CK_SESSION_HANDLE hSession)
try {
    LOG_CALL();
    TESSARINE_LOG("session handle: ", hSession);
    CK_RV rv = CKR_OK;
    if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    else
        rv = state()->do_in_session(hSession, [](session&) { return CK_RV{CKR_OK}; });
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                     CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
try {
    LOG_CALL();
    TESSARINE_LOG("session handle: ", hSession);
    TESSARINE_LOG("object handle: ", hObject);
    TESSARINE_LOG("attributes: ", forms::attribute_array{pTemplate, ulCount});
    CK_RV rv = CKR_OK;
    if (ulCount > 0 && !pTemplate)
        rv = CKR_ARGUMENTS_BAD;
    else if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    if (rv != CKR_OK)
        RETURN_RV(rv);
    // The read replaces each length with the one it needs: the "[out] " line
    // must know how far the caller's buffers really go.
    const std::vector<CK_ULONG> given = logging::global_logger()
                                            ? forms::given_lengths(pTemplate, ulCount)
                                            : std::vector<CK_ULONG>{};
    rv = state()->do_in_session(
        hSession, [&](session& s) { return s.get_attribute_value(hObject, pTemplate, ulCount); });
    TESSARINE_LOG("[out] attributes: ", forms::returned_attribute_array{pTemplate, ulCount, given});
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                   CK_ULONG ulCount)
try {
    LOG_CALL();
    TESSARINE_LOG("session handle: ", hSession);
    TESSARINE_LOG("attributes: ", forms::attribute_array{pTemplate, ulCount});
    CK_RV rv = CKR_OK;
    if (ulCount > 0 && !pTemplate)
        rv = CKR_ARGUMENTS_BAD;
    else if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    else
        rv = state()->do_in_session(
            hSession, [&](session& s) { return s.find_objects_init(pTemplate, ulCount); });
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                               CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount)
try {
    LOG_CALL();
    TESSARINE_LOG("session handle: ", hSession);
    TESSARINE_LOG("object handle list: ", value_text{phObject, ulMaxObjectCount > 0});
    TESSARINE_LOG("max obj count: ", ulMaxObjectCount);
    TESSARINE_LOG("obj count: ", value_text{pulObjectCount});
    CK_RV rv = CKR_OK;
    if ((ulMaxObjectCount > 0 && !phObject) || !pulObjectCount)
        rv = CKR_ARGUMENTS_BAD;
    else if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    if (rv != CKR_OK)
        RETURN_RV(rv);
    rv = state()->do_in_session(hSession, [&](session& s) {
        return s.find_objects(phObject, ulMaxObjectCount, *pulObjectCount);
    });
    TESSARINE_LOG("[out] obj count: ", *pulObjectCount);
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
try {
    LOG_CALL();
    TESSARINE_LOG("session handle: ", hSession);
    CK_RV rv = CKR_OK;
    if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    else
        rv = state()->do_in_session(hSession, [](session& s) { return s.find_objects_final(); });
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                            CK_OBJECT_HANDLE hKey)
try {
    LOG_CALL();
    TESSARINE_LOG("session handle: ", hSession);
    TESSARINE_LOG("mechanism: ", forms::mechanism{pMechanism});
    TESSARINE_LOG("key handle: ", hKey);
    CK_RV rv = CKR_OK;
    if (!pMechanism)
        rv = CKR_ARGUMENTS_BAD;
    else if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    else
        rv = state()->do_in_session(hSession,
                                    [&](session& s) { return s.sign_init(*pMechanism, hKey); });
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

extern "C" CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                        CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen)
try {
    LOG_CALL();
    TESSARINE_LOG("session handle: ", hSession);
    TESSARINE_LOG("data: ", first_byte_text{pData, ulDataLen > 0});
    TESSARINE_LOG("data len: ", ulDataLen);
    TESSARINE_LOG("sig: ", first_byte_text{pSignature, pulSignatureLen && *pulSignatureLen > 0});
    TESSARINE_LOG("sig len: ", value_text{pulSignatureLen});
    CK_RV rv = CKR_OK;
    if (!pData || !pulSignatureLen)
        rv = CKR_ARGUMENTS_BAD;
    else if (!state())
        rv = CKR_CRYPTOKI_NOT_INITIALIZED;
    if (rv != CKR_OK)
        RETURN_RV(rv);
    rv = state()->do_in_session(hSession, [&](session& s) {
        return s.sign(pData, ulDataLen, pSignature, *pulSignatureLen);
    });
    TESSARINE_LOG("[out] sig len: ", *pulSignatureLen);
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}

// The functions the token does not offer: the call and result lines only,
// no checks, the same answer before C_Initialize and after C_Finalize.
#define TESSARINE_NOT_SUPPORTED(name, parameters)                                                  \
    extern "C" CK_RV name parameters                                                               \
    try {                                                                                          \
        LOG_CALL();                                                                                \
        RETURN_RV(CKR_FUNCTION_NOT_SUPPORTED);                                                     \
    } catch (...) {                                                                                \
        return CKR_FUNCTION_NOT_SUPPORTED;                                                         \
    }

// clang-format off
TESSARINE_NOT_SUPPORTED(C_InitToken, (CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR))
TESSARINE_NOT_SUPPORTED(C_InitPIN, (CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG))
TESSARINE_NOT_SUPPORTED(C_SetPIN, (CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG))
TESSARINE_NOT_SUPPORTED(C_GetOperationState, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_SetOperationState, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE))
TESSARINE_NOT_SUPPORTED(C_CreateObject, (CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
TESSARINE_NOT_SUPPORTED(C_CopyObject, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
TESSARINE_NOT_SUPPORTED(C_DestroyObject, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
TESSARINE_NOT_SUPPORTED(C_GetObjectSize, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_SetAttributeValue, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG))
TESSARINE_NOT_SUPPORTED(C_EncryptInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
TESSARINE_NOT_SUPPORTED(C_Encrypt, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_EncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_EncryptFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_DecryptInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
TESSARINE_NOT_SUPPORTED(C_Decrypt, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_DecryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_DecryptFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_DigestInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR))
TESSARINE_NOT_SUPPORTED(C_Digest, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_DigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
TESSARINE_NOT_SUPPORTED(C_DigestKey, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
TESSARINE_NOT_SUPPORTED(C_DigestFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_SignUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
TESSARINE_NOT_SUPPORTED(C_SignFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_SignRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
TESSARINE_NOT_SUPPORTED(C_SignRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_VerifyInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
TESSARINE_NOT_SUPPORTED(C_Verify, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG))
TESSARINE_NOT_SUPPORTED(C_VerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
TESSARINE_NOT_SUPPORTED(C_VerifyFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
TESSARINE_NOT_SUPPORTED(C_VerifyRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
TESSARINE_NOT_SUPPORTED(C_VerifyRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_DigestEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_DecryptDigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_SignEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_DecryptVerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_GenerateKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
TESSARINE_NOT_SUPPORTED(C_GenerateKeyPair, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR))
TESSARINE_NOT_SUPPORTED(C_WrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
TESSARINE_NOT_SUPPORTED(C_UnwrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
TESSARINE_NOT_SUPPORTED(C_DeriveKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
TESSARINE_NOT_SUPPORTED(C_SeedRandom, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
TESSARINE_NOT_SUPPORTED(C_GenerateRandom, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
TESSARINE_NOT_SUPPORTED(C_GetFunctionStatus, (CK_SESSION_HANDLE))
TESSARINE_NOT_SUPPORTED(C_CancelFunction, (CK_SESSION_HANDLE))
TESSARINE_NOT_SUPPORTED(C_WaitForSlotEvent, (CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR))
// clang-format on

namespace {

// Static from load to unload, never changed.
const CK_FUNCTION_LIST function_list{
    {CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR},
    C_Initialize,
    C_Finalize,
    C_GetInfo,
    C_GetFunctionList,
    C_GetSlotList,
    C_GetSlotInfo,
    C_GetTokenInfo,
    C_GetMechanismList,
    C_GetMechanismInfo,
    C_InitToken,
    C_InitPIN,
    C_SetPIN,
    C_OpenSession,
    C_CloseSession,
    C_CloseAllSessions,
    C_GetSessionInfo,
    C_GetOperationState,
    C_SetOperationState,
    C_Login,
    C_Logout,
    C_CreateObject,
    C_CopyObject,
    C_DestroyObject,
    C_GetObjectSize,
    C_GetAttributeValue,
    C_SetAttributeValue,
    C_FindObjectsInit,
    C_FindObjects,
    C_FindObjectsFinal,
    C_EncryptInit,
    C_Encrypt,
    C_EncryptUpdate,
    C_EncryptFinal,
    C_DecryptInit,
    C_Decrypt,
    C_DecryptUpdate,
    C_DecryptFinal,
    C_DigestInit,
    C_Digest,
    C_DigestUpdate,
    C_DigestKey,
    C_DigestFinal,
    C_SignInit,
    C_Sign,
    C_SignUpdate,
    C_SignFinal,
    C_SignRecoverInit,
    C_SignRecover,
    C_VerifyInit,
    C_Verify,
    C_VerifyUpdate,
    C_VerifyFinal,
    C_VerifyRecoverInit,
    C_VerifyRecover,
    C_DigestEncryptUpdate,
    C_DecryptDigestUpdate,
    C_SignEncryptUpdate,
    C_DecryptVerifyUpdate,
    C_GenerateKey,
    C_GenerateKeyPair,
    C_WrapKey,
    C_UnwrapKey,
    C_DeriveKey,
    C_SeedRandom,
    C_GenerateRandom,
    C_GetFunctionStatus,
    C_CancelFunction,
    C_WaitForSlotEvent,
};

} // namespace

extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList)
try {
    LOG_CALL();
    TESSARINE_LOG("function list: ", value_text{ppFunctionList});
    CK_RV rv = CKR_OK;
    if (!ppFunctionList)
        rv = CKR_ARGUMENTS_BAD;
    else
        // The header's list type is not const; callers never write it.
        *ppFunctionList = const_cast<CK_FUNCTION_LIST_PTR>(&function_list);
    RETURN_RV(rv);
} catch (...) {
    return boundary_failure();
}
