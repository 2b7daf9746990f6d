// The PKCS#11 entry points. Each frames a call (entry_frame.h): its lines,
// then a body with its checks in a fixed order, each of which ends the call,
// and the work of the module state or a session.

// The exports are the library's ABI: their declarations must be visible
// before any other header brings in the same file.
#pragma GCC visibility push(default)
#include "cryptoki.h"
#pragma GCC visibility pop

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "argument_forms.h"
#include "entry_frame.h"
#include "master.h"
#include "session.h"
#include "token_info.h"

using namespace ck;
namespace forms = ck::forms;

namespace {

// Ends an exception at the C boundary (memory running out while a line is
// formatted or the module state is created): nothing may cross into C.
CK_RV boundary_failure() noexcept
{
    // Rethrows the exception in flight, so this must run only inside a catch handler; with none
    // active, throw; calls std::terminate.
    try {
        throw;
    } catch (const std::bad_alloc&) {
        // An allocation failure becomes CKR_HOST_MEMORY; every other exception type becomes
        // CKR_FUNCTION_FAILED.
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_FUNCTION_FAILED;
    }
}

// The frame of an export of this module.
template <class Arguments, class Body>
CK_RV framed(const entry::origin& at, Arguments&& arguments, Body&& body) noexcept
{
    // boundary_failure is the frame's exception handler, so every framed export ends with a CK_RV
    // and no exception reaches its C caller.
    return entry::frame<CK_RV>(at, arguments, body, boundary_failure);
}

master* state() noexcept
{
    // Null when no module state is installed; each body that uses the state tests for null and
    // answers CKR_CRYPTOKI_NOT_INITIALIZED.
    return master_holder().get();
}

// The work of C_GetMechanismList once the module is initialised.
CK_RV list_mechanisms(const master& m, CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG& count)
{
    // The slot is checked before presence, so a wrong slot id gets CKR_SLOT_ID_INVALID even when
    // no token is present; on either early return count keeps the caller's value.
    if (slot != the_slot)
        return CKR_SLOT_ID_INVALID;
    if (!m.token_present())
        return CKR_TOKEN_NOT_PRESENT;
    // The caller's room is saved before count is overwritten with the needed size, which is then
    // set on every later path, including the too-small one.
    const CK_ULONG room = count;
    count = mechanisms.size();
    // A null list is the size query: it succeeds whatever room the caller gave.
    if (!list)
        return CKR_OK;
    // Too little room copies nothing, so at most room entries are ever written to the caller's
    // list.
    if (room < mechanisms.size())
        return CKR_BUFFER_TOO_SMALL;
    std::copy(mechanisms.begin(), mechanisms.end(), list);
    return CKR_OK;
}

} // namespace

extern "C" CK_RV C_Initialize(CK_VOID_PTR pInitArgs)
{
    ENTRY_POINT();
    // Only this struct view of the argument is used; a null pointer means no arguments and skips
    // every check below.
    const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
    return framed(
        entry_point_, [&] { ENTRY_LOG("args: ", forms::initialize_args{args}); },
        [&]() -> CK_RV {
            if (args) {
                // A non-null reserved field is rejected before the mutex fields are looked at.
                if (args->pReserved)
                    return CKR_ARGUMENTS_BAD;
                // The four callbacks must be all set or all null. For example, CreateMutex and
                // LockMutex without the other two gives CKR_ARGUMENTS_BAD.
                const bool create = args->CreateMutex != nullptr;
                if ((args->DestroyMutex != nullptr) != create ||
                    (args->LockMutex != nullptr) != create ||
                    (args->UnlockMutex != nullptr) != create)
                    return CKR_ARGUMENTS_BAD;
                // The module locks with the system's primitives, never the callbacks.
                if (create && !(args->flags & CKF_OS_LOCKING_OK))
                    return CKR_CANT_LOCK;
            }
            // Arguments are checked first, so bad arguments are reported even on an initialised
            // module; a false from install_master is answered as already initialised.
            if (!install_master())
                return CKR_CRYPTOKI_ALREADY_INITIALIZED;
            return CKR_OK;
        });
}

extern "C" CK_RV C_Finalize(CK_VOID_PTR pReserved)
{
    ENTRY_POINT();
    return framed(
        entry_point_, [&] { ENTRY_LOG("args: ", opaque_text{pReserved}); },
        [&]() -> CK_RV {
            // The reserved pointer is checked before teardown, so a bad call leaves the state in
            // place.
            if (pReserved)
                return CKR_ARGUMENTS_BAD;
            // A false from destroy_master is answered as not initialised, which is also what a
            // second C_Finalize in a row gets.
            if (!destroy_master())
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            return CKR_OK;
        });
}

extern "C" CK_RV C_GetInfo(CK_INFO_PTR pInfo)
{
    ENTRY_POINT();
    return framed(
        entry_point_, [&] { ENTRY_LOG("info: ", opaque_text{pInfo}); },
        [&]() -> CK_RV {
            // The output pointer is checked before the state, so a null pInfo gets
            // CKR_ARGUMENTS_BAD even before C_Initialize.
            if (!pInfo)
                return CKR_ARGUMENTS_BAD;
            if (!state())
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            fill_info(*pInfo);
            return CKR_OK;
        });
}

extern "C" CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,
                               CK_ULONG_PTR pulCount)
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("token present: ", forms::boolean{tokenPresent});
            // The condition is evaluated while logging, before the body's null check, so the log
            // itself never dereferences a null pulCount.
            ENTRY_LOG("slot list: ", value_text{pSlotList, pulCount && *pulCount > 0});
            ENTRY_LOG("slot count: ", value_text{pulCount});
        },
        [&]() -> CK_RV {
            // Only the count pointer is required; a null list makes the call a size query.
            if (!pulCount)
                return CKR_ARGUMENTS_BAD;
            master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            // Clients that never ask with a null list would otherwise not see a
            // running server's token; a count-first client's list call finds the
            // token present and does not refresh again, so count and list agree.
            if (!pSlotList || !m->token_present())
                m->check_token_presence();
            // With tokenPresent equal to CK_TRUE the count is 1 or 0 by presence. Any other byte
            // value asks for all slots and always gets the one slot, so a tokenPresent of 2 counts
            // as false.
            const CK_ULONG count = tokenPresent == CK_TRUE ? (m->token_present() ? 1 : 0) : 1;
            // The room is read before *pulCount is replaced by the needed count, which the caller
            // gets back on every path below.
            const CK_ULONG room = *pulCount;
            *pulCount = count;
            CK_RV rv = CKR_OK;
            // With a list, too little room returns CKR_BUFFER_TOO_SMALL and writes nothing. A
            // count of 0 writes nothing and succeeds. For example, room 0 with tokenPresent true
            // and a token present gives count 1 and CKR_BUFFER_TOO_SMALL.
            if (pSlotList) {
                if (room < count)
                    rv = CKR_BUFFER_TOO_SMALL;
                else if (count == 1)
                    pSlotList[0] = the_slot;
            }
            // Logged after the write, so the record shows the count handed back, on the too-small
            // path as well.
            ENTRY_LOG("[out] slot count: ", *pulCount);
            return rv;
        });
}

extern "C" CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo)
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("slot id: ", slotID);
            ENTRY_LOG("slot info: ", opaque_text{pInfo});
        },
        [&]() -> CK_RV {
            if (!pInfo)
                return CKR_ARGUMENTS_BAD;
            // Read through a const pointer: slot info uses presence as last recorded and never
            // calls check_token_presence.
            const master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            if (slotID != the_slot)
                return CKR_SLOT_ID_INVALID;
            // Slot info is filled with or without a token, passing presence along; token info
            // below refuses instead.
            fill_slot_info(*pInfo, m->token_present());
            return CKR_OK;
        });
}

extern "C" CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo)
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("slot id: ", slotID);
            ENTRY_LOG("token info: ", opaque_text{pInfo});
        },
        [&]() -> CK_RV {
            if (!pInfo)
                return CKR_ARGUMENTS_BAD;
            const master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            if (slotID != the_slot)
                return CKR_SLOT_ID_INVALID;
            // Presence is checked after the slot id, so a bad id wins over a missing token.
            if (!m->token_present())
                return CKR_TOKEN_NOT_PRESENT;
            // The session count is read from the state at this call.
            fill_token_info(*pInfo, m->session_count());
            return CKR_OK;
        });
}

extern "C" CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                    CK_ULONG_PTR pulCount)
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("slot id: ", slotID);
            ENTRY_LOG("mech list: ", value_text{pMechanismList, pulCount && *pulCount > 0});
            ENTRY_LOG("mech count: ", value_text{pulCount});
        },
        [&]() -> CK_RV {
            // A null list is left to list_mechanisms as the size query; only the count must exist.
            if (!pulCount)
                return CKR_ARGUMENTS_BAD;
            const master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            // list_mechanisms writes *pulCount only past its slot and presence checks, so after
            // those failures the logged count is the caller's own.
            const CK_RV rv = list_mechanisms(*m, slotID, pMechanismList, *pulCount);
            ENTRY_LOG("[out] mech count: ", *pulCount);
            return rv;
        });
}

extern "C" CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                    CK_MECHANISM_INFO_PTR pInfo)
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("slot id: ", slotID);
            ENTRY_LOG("mech type: ", type);
            ENTRY_LOG("mech info: ", opaque_text{pInfo});
        },
        [&]() -> CK_RV {
            if (!pInfo)
                return CKR_ARGUMENTS_BAD;
            const master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            if (slotID != the_slot)
                return CKR_SLOT_ID_INVALID;
            if (!m->token_present())
                return CKR_TOKEN_NOT_PRESENT;
            // A false from fill_mechanism_info, for a type it does not fill, becomes
            // CKR_MECHANISM_INVALID.
            if (!fill_mechanism_info(type, *pInfo))
                return CKR_MECHANISM_INVALID;
            return CKR_OK;
        });
}

extern "C" CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                               CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession)
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("slot id: ", slotID);
            ENTRY_LOG("flags: ", flags);
            ENTRY_LOG("callback ctx: ", opaque_text{pApplication});
            // forms::code keeps null_text set here, so a null Notify prints as "null".
            ENTRY_LOG("callback: ", forms::code(Notify));
            ENTRY_LOG("session handle: ", value_text{phSession});
        },
        [&]() -> CK_RV {
            // pApplication and Notify are only logged; neither is passed to open_session.
            if (!phSession)
                return CKR_ARGUMENTS_BAD;
            master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            // The slot id and flags are checked by open_session, and its code is returned as it
            // stands.
            const CK_RV rv = m->open_session(slotID, flags, *phSession);
            // Logged whatever rv is; on failure it shows what the handle holds after the call.
            ENTRY_LOG("[out] session handle: ", *phSession);
            return rv;
        });
}

extern "C" CK_RV C_CloseSession(CK_SESSION_HANDLE hSession)
{
    ENTRY_POINT();
    return framed(
        entry_point_, [&] { ENTRY_LOG("session handle: ", hSession); },
        [&]() -> CK_RV {
            master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            // No slot or presence check comes first; the handle is close_session's to judge.
            return m->close_session(hSession);
        });
}

extern "C" CK_RV C_CloseAllSessions(CK_SLOT_ID slotID)
{
    ENTRY_POINT();
    return framed(
        entry_point_, [&] { ENTRY_LOG("slot id: ", slotID); },
        [&]() -> CK_RV {
            master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            // Both the one slot and a present token are required before every session of the state
            // is closed.
            if (slotID != the_slot)
                return CKR_SLOT_ID_INVALID;
            if (!m->token_present())
                return CKR_TOKEN_NOT_PRESENT;
            m->close_all_sessions();
            return CKR_OK;
        });
}

extern "C" CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo)
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("session handle: ", hSession);
            ENTRY_LOG("session info: ", opaque_text{pInfo});
        },
        [&]() -> CK_RV {
            if (!pInfo)
                return CKR_ARGUMENTS_BAD;
            master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            // do_in_session resolves the handle and returns the lambda's result for the session it
            // finds.
            return m->do_in_session(hSession,
                                    [&](session& s) { return s.get_session_info(*pInfo); });
        });
}

extern "C" CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                         CK_ULONG ulPinLen)
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("session handle: ", hSession);
            ENTRY_LOG("user type: ", userType);
            // The PIN is logged only as an opaque pointer and a length, never its bytes.
            ENTRY_LOG("pin: ", opaque_text{pPin});
            ENTRY_LOG("pin len: ", ulPinLen);
        },
        [&]() -> CK_RV {
            master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            // The PIN pointer and length reach session::login as given; no null check happens
            // here.
            return m->do_in_session(hSession,
                                    [&](session& s) { return s.login(userType, pPin, ulPinLen); });
        });
}

extern "C" CK_RV C_Logout(CK_SESSION_HANDLE hSession)
{
    ENTRY_POINT();
    return framed(
        entry_point_, [&] { ENTRY_LOG("session handle: ", hSession); },
        [&]() -> CK_RV {
            master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            // The session is only looked up: the lambda changes nothing and returns CKR_OK, so the
            // call succeeds for any handle do_in_session accepts.
            return m->do_in_session(hSession, [](session&) { return CK_RV{CKR_OK}; });
        });
}

extern "C" CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                     CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount)
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("session handle: ", hSession);
            ENTRY_LOG("object handle: ", hObject);
            ENTRY_LOG("attributes: ", forms::attribute_array{pTemplate, ulCount});
        },
        [&]() -> CK_RV {
            // A null template passes only with a count of 0.
            if (ulCount > 0 && !pTemplate)
                return CKR_ARGUMENTS_BAD;
            master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            // The read replaces each length with the one it needs: the "[out] "
            // line must know how far the caller's buffers really go.
            const std::vector<CK_ULONG> given = logging::global_logger()
                                                    ? forms::given_lengths(pTemplate, ulCount)
                                                    : std::vector<CK_ULONG>{};
            // given is captured only when global_logger() is non-null, since only the [out] line
            // uses it; otherwise it stays empty and that line reads no values.
            const CK_RV rv = m->do_in_session(hSession, [&](session& s) {
                return s.get_attribute_value(hObject, pTemplate, ulCount);
            });
            // Logged for any rv, so after a failure values still print only where the written
            // length fits the captured one.
            ENTRY_LOG("[out] attributes: ",
                      forms::returned_attribute_array{pTemplate, ulCount, given});
            return rv;
        });
}

extern "C" CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                   CK_ULONG ulCount)
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("session handle: ", hSession);
            ENTRY_LOG("attributes: ", forms::attribute_array{pTemplate, ulCount});
        },
        [&]() -> CK_RV {
            // A null template passes only with a count of 0; what an empty template matches is for
            // find_objects_init.
            if (ulCount > 0 && !pTemplate)
                return CKR_ARGUMENTS_BAD;
            master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            return m->do_in_session(
                hSession, [&](session& s) { return s.find_objects_init(pTemplate, ulCount); });
        });
}

extern "C" CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                               CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount)
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("session handle: ", hSession);
            // The handle list is logged as a value only when the max count is above zero.
            ENTRY_LOG("object handle list: ", value_text{phObject, ulMaxObjectCount > 0});
            ENTRY_LOG("max obj count: ", ulMaxObjectCount);
            ENTRY_LOG("obj count: ", value_text{pulObjectCount});
        },
        [&]() -> CK_RV {
            // phObject may be null only with a max count of 0. pulObjectCount is always required
            // because it is dereferenced for find_objects.
            if ((ulMaxObjectCount > 0 && !phObject) || !pulObjectCount)
                return CKR_ARGUMENTS_BAD;
            master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            const CK_RV rv = m->do_in_session(hSession, [&](session& s) {
                return s.find_objects(phObject, ulMaxObjectCount, *pulObjectCount);
            });
            // Logged for any rv; on failure it shows what find_objects left in the count.
            ENTRY_LOG("[out] obj count: ", *pulObjectCount);
            return rv;
        });
}

extern "C" CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession)
{
    ENTRY_POINT();
    return framed(
        entry_point_, [&] { ENTRY_LOG("session handle: ", hSession); },
        [&]() -> CK_RV {
            master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            // The handle lookup is the only check here; ending a search is find_objects_final's
            // work.
            return m->do_in_session(hSession, [](session& s) { return s.find_objects_final(); });
        });
}

extern "C" CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                            CK_OBJECT_HANDLE hKey)
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("session handle: ", hSession);
            // The mechanism form decodes PSS parameters only when their length matches the struct.
            ENTRY_LOG("mechanism: ", forms::mechanism{pMechanism});
            ENTRY_LOG("key handle: ", hKey);
        },
        [&]() -> CK_RV {
            // The mechanism pointer is required; it is dereferenced here, so sign_init gets a
            // reference to the caller's struct and checks its type, parameters and the key.
            if (!pMechanism)
                return CKR_ARGUMENTS_BAD;
            master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            return m->do_in_session(hSession,
                                    [&](session& s) { return s.sign_init(*pMechanism, hKey); });
        });
}

extern "C" CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                        CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen)
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("session handle: ", hSession);
            // Only the first data byte is logged, and only when the length is above zero.
            ENTRY_LOG("data: ", first_byte_text{pData, ulDataLen > 0});
            ENTRY_LOG("data len: ", ulDataLen);
            ENTRY_LOG("sig: ",
                      first_byte_text{pSignature, pulSignatureLen && *pulSignatureLen > 0});
            ENTRY_LOG("sig len: ", value_text{pulSignatureLen});
        },
        [&]() -> CK_RV {
            // pData is required even for a zero length, and so is pulSignatureLen; a null
            // pSignature is passed on to sign.
            if (!pData || !pulSignatureLen)
                return CKR_ARGUMENTS_BAD;
            master* m = state();
            if (!m)
                return CKR_CRYPTOKI_NOT_INITIALIZED;
            const CK_RV rv = m->do_in_session(hSession, [&](session& s) {
                return s.sign(pData, ulDataLen, pSignature, *pulSignatureLen);
            });
            // Shows the length as sign left it, whatever its rv.
            ENTRY_LOG("[out] sig len: ", *pulSignatureLen);
            return rv;
        });
}

// The functions the token does not offer: the call and result lines only,
// no checks, the same answer before C_Initialize and after C_Finalize.
// clang-format off
extern "C" CK_RV C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
// The unnamed parameters are never read, so no argument, not even a null pointer, changes the
// answer.
extern "C" CK_RV C_InitPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_SetPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_DestroyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_GetObjectSize(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_SetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_EncryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_Encrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_EncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_EncryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_DecryptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_Decrypt(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_DecryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_DecryptFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_DigestInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_Digest(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_DigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_DigestKey(CK_SESSION_HANDLE, CK_OBJECT_HANDLE) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_DigestFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
// With C_SignUpdate and C_SignFinal stubbed, signing is single-part only: C_SignInit followed by
// C_Sign.
extern "C" CK_RV C_SignUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_SignFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_SignRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
// Every verify entry, single or multi-part, gives the same unsupported code.
extern "C" CK_RV C_VerifyInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_Verify(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_VerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_VerifyFinal(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_WrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_DeriveKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_SeedRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
// Random generation and seeding are both refused, whatever the session handle.
extern "C" CK_RV C_GenerateRandom(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
extern "C" CK_RV C_CancelFunction(CK_SESSION_HANDLE) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
// A caller waiting for a slot event gets this code at once and never blocks.
extern "C" CK_RV C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR) { return entry::unsupported(ENTRY_ORIGIN, CKR_FUNCTION_NOT_SUPPORTED); }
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

// Hands out the address of the constant table above. The table is initialised by position, so its
// entries must stay in CK_FUNCTION_LIST's field order, or a caller would reach the wrong export.
extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList)
{
    ENTRY_POINT();
    return framed(
        entry_point_, [&] { ENTRY_LOG("function list: ", value_text{ppFunctionList}); },
        [&]() -> CK_RV {
            // Only the output pointer is checked; no module state is read, so this works before
            // C_Initialize.
            if (!ppFunctionList)
                return CKR_ARGUMENTS_BAD;
            // The header's list type is not const; callers never write it.
            *ppFunctionList = const_cast<CK_FUNCTION_LIST_PTR>(&function_list);
            // The table lives at namespace scope, so the pointer stays valid until the module is
            // unloaded, across C_Finalize.
            return CKR_OK;
        });
}
