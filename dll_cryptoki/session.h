// One PKCS#11 session: its own stream to the local server, at most one object
// search and one signature, and the outcome of its last server call.
#pragma once

#include <optional>
#include <vector>

#include "cryptoki.h"

#include "ipc_client.h"
#include "messages.h"
#include "object_table.h"

namespace ck {

class master;

class session {
public:
    explicit session(master& owner);

    session(const session&) = delete;
    session& operator=(const session&) = delete;

    CK_RV get_session_info(CK_SESSION_INFO& info) const noexcept;
    CK_RV login(CK_USER_TYPE user_type, const CK_UTF8CHAR* pin, CK_ULONG pin_length) const noexcept;

    CK_RV find_objects_init(const CK_ATTRIBUTE* attributes, CK_ULONG count) noexcept;
    CK_RV find_objects(CK_OBJECT_HANDLE* handles, CK_ULONG max_count, CK_ULONG& count) noexcept;
    CK_RV find_objects_final() noexcept;
    CK_RV get_attribute_value(CK_OBJECT_HANDLE handle, CK_ATTRIBUTE* attributes,
                              CK_ULONG count) noexcept;

    CK_RV sign_init(const CK_MECHANISM& mechanism, CK_OBJECT_HANDLE key) noexcept;
    CK_RV sign(const CK_BYTE* data, CK_ULONG data_length, CK_BYTE* signature,
               CK_ULONG& signature_length) noexcept;

    // The module state's objects, fetched from the local server by the first
    // caller of any session that succeeds.
    const object_table& ensure_objects();

    // Runs one call to the local server on this session's stream
    // (ipc::call_server) and records its outcome, the device error of the
    // session information; a failure passes on.
    template <class Call>
    auto call_server(Call&& call) -> decltype(call(std::declval<ipc::stream&>()));

private:
    master& master_;
    ipc::stream stream_;
    std::optional<std::vector<CK_OBJECT_HANDLE>> find_state_;
    std::optional<ipc::mechanism> sign_state_; // the scheme of the signature begun
    ipc::error_code last_error_ = ipc::error_code::no_error;
};

template <class Call>
auto session::call_server(Call&& call) -> decltype(call(std::declval<ipc::stream&>()))
{
    last_error_ = ipc::error_code::no_error;
    try {
        return ipc::call_server([&] { return call(stream_); });
    } catch (const ipc::exception& e) {
        last_error_ = e.code();
        throw;
    }
}

} // namespace ck
