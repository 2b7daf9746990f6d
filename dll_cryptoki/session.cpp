/*
 * Runs one session's PKCS#11 operations: session info, login, object search, attribute reads and
 * one-part signing. Every use of the objects goes through the module state, which fills its table
 * once, over this session's server stream, on the first call from any session. A search and a
 * signature each keep their state in the session, in find_state_ and sign_state_, from their init
 * call until they end. Server failures are thrown as ipc::exception and returned through
 * ipc_error_to_rv; CKR_SESSION_HANDLE_INVALID from a vanished server makes do_in_session end every
 * session.
 */
#include "session.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "logger_client.h"
#include "master.h"
#include "object.h"
#include "server_errors.h"
#include "sign_mechanisms.h"
#include "token_info.h"

namespace ck {

session::session(master& owner) : master_(owner)
{
    // Every failed read or write on the server stream now throws, so an exchange cannot go on
    // after a broken step.
    stream_.exceptions(std::ios_base::failbit | std::ios_base::badbit);
}

const object_table& session::ensure_objects()
{
    return master_.ensure_objects(*this);
}

CK_RV session::get_session_info(CK_SESSION_INFO& info) const noexcept
{
    info.slotID = the_slot;
    info.state = CKS_RO_USER_FUNCTIONS;
    info.flags = CKF_SERIAL_SESSION;
    // Cut to 32 bits first, so a negative code such as -1 reads as 0xFFFFFFFF even where CK_ULONG
    // is 64 bits wide.
    info.ulDeviceError = static_cast<CK_ULONG>(static_cast<std::uint32_t>(last_error_));
    return CKR_OK;
}

CK_RV session::login(CK_USER_TYPE user_type, const CK_UTF8CHAR*, CK_ULONG) const noexcept
{
    // Any PIN: the local server authenticates the user itself. Only a login
    // for one operation already begun (CKU_CONTEXT_SPECIFIC, 2) is refused,
    // as no operation here asks for one. The bit is tested, not the value,
    // so an undefined type that carries it (3, say) is refused too rather
    // than taken for a user login; CKU_SO and CKU_USER pass.
    return (user_type & CKU_CONTEXT_SPECIFIC) ? CKR_OPERATION_NOT_INITIALIZED : CKR_OK;
}

CK_RV session::find_objects_init(const CK_ATTRIBUTE* attributes, CK_ULONG count) noexcept
{
    // One search at a time per session.
    if (find_state_)
        return CKR_OPERATION_ACTIVE;
    try {
        // Fetched before find_state_ is set, so a failure here leaves no search active.
        const object_table& objects = ensure_objects();
        find_state_.emplace();
        for (const auto& [handle, obj] : objects) {
            // An empty template (count 0) matches every object, as all_of over no elements is
            // true.
            const bool matches =
                std::all_of(attributes, attributes + count,
                            [&o = *obj](const CK_ATTRIBUTE& a) { return o.match(a); });
            if (matches)
                find_state_->push_back(handle);
        }
        return CKR_OK;
    } catch (const ipc::exception& e) {
        LOG_EXCEPTION(e.what());
        return ipc_error_to_rv(e.code());
    } catch (const std::bad_alloc& e) {
        LOG_EXCEPTION(e.what());
        return CKR_HOST_MEMORY;
    }
}

CK_RV session::find_objects(CK_OBJECT_HANDLE* handles, CK_ULONG max_count, CK_ULONG& count) noexcept
{
    if (!find_state_)
        return CKR_OPERATION_NOT_INITIALIZED;
    count = 0;
    // Handles leave from the back, in reverse of the order they matched, each one only once.
    // Example: with 5 matches and max_count 2, the calls return 2, 2, 1, then 0.
    while (count < max_count && !find_state_->empty()) {
        handles[count++] = find_state_->back();
        find_state_->pop_back();
    }
    return CKR_OK;
}

CK_RV session::find_objects_final() noexcept
{
    if (!find_state_)
        return CKR_OPERATION_NOT_INITIALIZED;
    // Ends the search even when handles remain unread.
    find_state_.reset();
    return CKR_OK;
}

CK_RV session::get_attribute_value(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* attributes,
                                   CK_ULONG count) noexcept
{
    try {
        const object_table& objects = ensure_objects();
        const auto entry = objects.find(handle);
        if (entry == objects.end())
            return CKR_OBJECT_HANDLE_INVALID;
        // Every attribute is filled even after one fails; only the first failure is returned.
        // Example: a private key asked for CKA_MODULUS with too small a buffer, then for
        // CKA_LABEL, answers CKR_BUFFER_TOO_SMALL, yet CKA_LABEL still gets
        // CK_UNAVAILABLE_INFORMATION.
        CK_RV first_failure = CKR_OK;
        for (CK_ULONG i = 0; i < count; ++i) {
            const CK_RV rv = entry->second->get_attribute(attributes[i]);
            if (rv != CKR_OK && first_failure == CKR_OK)
                first_failure = rv;
        }
        return first_failure;
    } catch (const ipc::exception& e) {
        LOG_EXCEPTION(e.what());
        return ipc_error_to_rv(e.code());
    } catch (const std::bad_alloc& e) {
        LOG_EXCEPTION(e.what());
        return CKR_HOST_MEMORY;
    }
}

CK_RV session::sign_init(const CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key) noexcept
{
    if (sign_state_)
        return CKR_OPERATION_ACTIVE;
    ipc::mechanism pending;
    try {
        // The mechanism is checked before the objects are fetched, so a bad mechanism never
        // reaches the server.
        switch (mechanism.mechanism) {
        case CKM_RSA_PKCS:
            if (mechanism.pParameter)
                return CKR_MECHANISM_PARAM_INVALID;
            pending = ipc::mechanism_pkcs1_v15{};
            break;
        case CKM_RSA_PKCS_PSS:
            // PSS parameters are checked and chosen by select_pss_mechanism; its refusal is
            // returned as it stands.
            if (const CK_RV rv = select_pss_mechanism(mechanism, pending); rv != CKR_OK)
                return rv;
            break;
        default:
            return CKR_MECHANISM_INVALID;
        }
        const object_table& objects = ensure_objects();
        const auto entry = objects.find(key);
        if (entry == objects.end())
            return CKR_OBJECT_HANDLE_INVALID;
        // A handle that exists but is not a key, such as a certificate's, gets the key error, not
        // the object error.
        if (entry->second->object_class != CKO_PRIVATE_KEY)
            return CKR_KEY_HANDLE_INVALID;
        // Set only after every check passed, so a refused init leaves the session free to try
        // again.
        sign_state_.emplace(std::move(pending));
        return CKR_OK;
    } catch (const ipc::exception& e) {
        LOG_EXCEPTION(e.what());
        return ipc_error_to_rv(e.code());
    } catch (const std::bad_alloc& e) {
        LOG_EXCEPTION(e.what());
        return CKR_HOST_MEMORY;
    }
}

CK_RV session::sign(const CK_BYTE* data, CK_ULONG data_length, CK_BYTE* signature,
                    CK_ULONG& signature_length) noexcept
{
    if (!sign_state_)
        return CKR_OPERATION_NOT_INITIALIZED;
    // A wrong data length ends the signature, unlike the two length answers below.
    if (check_data_length(*sign_state_, data_length) != CKR_OK) {
        sign_state_.reset();
        return CKR_DATA_LEN_RANGE;
    }
    // The caller's room is read before the length is replaced by the full signature size.
    const CK_ULONG room = signature_length;
    signature_length = signature_size;
    // A null signature asks only for the size; the operation stays active for the real call.
    if (!signature)
        return CKR_OK;
    // Too little room keeps the operation active, so the caller can retry with a larger buffer.
    if (room < signature_size)
        return CKR_BUFFER_TOO_SMALL;
    // From here the signature ends, whatever its outcome.
    const ipc::mechanism mechanism = std::move(*sign_state_);
    // Reset before the server is called, so a failed exchange ends the signature as well.
    sign_state_.reset();
    try {
        const auto* first = reinterpret_cast<const std::byte*>(data);
        std::vector<std::byte> request(first, first + data_length);
        std::vector<std::byte> result = call_server(
            [&](ipc::stream& s) { return ipc::get_signature(s, mechanism, std::move(request)); });
        // Never more than the caller was told, never stale bytes beyond the
        // real signature.
        if (result.size() > signature_size)
            throw ipc::exception::general_failure("signature longer than " +
                                                  std::to_string(signature_size) + " bytes");
        if (!result.empty())
            std::memcpy(signature, result.data(), result.size());
        // The real length may be shorter than signature_size; only these bytes were written.
        signature_length = result.size();
        return CKR_OK;
    } catch (const ipc::exception& e) {
        LOG_EXCEPTION(e.what());
        return ipc_error_to_rv(e.code());
    } catch (const std::bad_alloc& e) {
        LOG_EXCEPTION(e.what());
        return CKR_HOST_MEMORY;
    }
}

} // namespace ck
