// The module state: token presence, the session table and the object table.
// At most one exists, between C_Initialize and C_Finalize.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "cryptoki.h"

#include "logger_client.h"
#include "object_table.h"

namespace ck {

class session;

class master {
public:
    master();
    ~master();

    master(const master&) = delete;
    master& operator=(const master&) = delete;

    bool token_present() const noexcept { return token_present_.load(); }

    // Looks for the local server's pipe; when it is gone, every session ends.
    void check_token_presence();

    CK_RV open_session(CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE& handle);
    CK_RV close_session(CK_SESSION_HANDLE handle);
    void close_all_sessions();
    std::shared_ptr<session> get_session(CK_SESSION_HANDLE handle) const;
    CK_ULONG session_count() const;

    // Runs one operation on the session of a handle. An operation that finds
    // the local server gone (CKR_SESSION_HANDLE_INVALID) ends every session.
    template <class Operation> CK_RV do_in_session(CK_SESSION_HANDLE handle, Operation&& operation);

    // Fills the object table once; a failed run is repeated by the next call.
    const object_table& ensure_objects(session& asking);

private:
    void populate_objects(session& asking);

    std::atomic<bool> token_present_{false};

    std::unordered_map<CK_SESSION_HANDLE, std::shared_ptr<session>> sessions_;
    std::uint32_t last_session_handle_ = 0;
    mutable std::shared_mutex sessions_mutex_;

    object_table objects_;
    // The one-time flag of the object table: done only after a run that
    // succeeded, and waited for by callers that arrive meanwhile.
    std::mutex objects_mutex_;
    std::atomic<bool> objects_ready_{false};
};

// The process-wide holder of the module state; empty while not initialised.
// The exports read it without a lock; only install_master and destroy_master
// change it, one at a time, so that two libraries loading the module in one
// process can race C_Initialize and C_Finalize.
std::unique_ptr<master>& master_holder();

// Installs a new module state when the holder is empty; false when it holds
// one already, which then stays unchanged.
bool install_master();

// Empties the holder and then destroys the state it held; false when it was
// empty.
bool destroy_master() noexcept;

// In a child of fork the holder starts empty: C_Initialize installs a state
// of the child's own, and until then every function answers
// CKR_CRYPTOKI_NOT_INITIALIZED instead of using the parent's. Once, when the
// library is loaded.
void leave_state_behind_at_fork() noexcept;

template <class Operation>
CK_RV master::do_in_session(CK_SESSION_HANDLE handle, Operation&& operation)
{
    std::shared_ptr<session> s = get_session(handle);
    if (!s)
        return CKR_SESSION_HANDLE_INVALID;
    const CK_RV rv = operation(*s);
    if (rv == CKR_SESSION_HANDLE_INVALID) {
        token_present_.exchange(false);
        TESSARINE_LOG("detected token absence | closing all sessions");
        close_all_sessions();
    }
    return rv;
}

} // namespace ck
