#include "master.h"

#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "handles.h"
#include "ipc_client.h"
#include "object.h"
#include "platform/fork_steps.h"
#include "session.h"
#include "token_info.h"

namespace ck {

// Out of line: the objects' type is complete here.
master::master() = default;
master::~master() = default;

void master::check_token_presence()
{
    token_present_.exchange(ipc::is_server_running());
    TESSARINE_LOG("token is ", token_present_.load() ? "present" : "absent");
    if (!token_present_.load()) {
        TESSARINE_LOG("closing all sessions");
        close_all_sessions();
    }
}

CK_RV master::open_session(CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE& handle)
{
    if (slot != the_slot)
        return CKR_SLOT_ID_INVALID;
    if (!token_present_.load())
        return CKR_TOKEN_NOT_PRESENT;
    if (!(flags & CKF_SERIAL_SESSION))
        return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    try {
        auto s = std::make_shared<session>(*this);
        std::unique_lock lock(sessions_mutex_);
        const CK_SESSION_HANDLE h = next_handle(last_session_handle_);
        // After the counter wrapped, a handle may still be taken by a session
        // that stayed open since: that one keeps it.
        if (!sessions_.emplace(h, std::move(s)).second)
            throw std::runtime_error("session handle in use");
        handle = h;
        return CKR_OK;
    } catch (const std::exception& e) {
        LOG_EXCEPTION(e.what());
        return CKR_FUNCTION_FAILED;
    }
}

CK_RV master::close_session(CK_SESSION_HANDLE handle)
{
    std::shared_ptr<session> released;
    {
        std::unique_lock lock(sessions_mutex_);
        const auto entry = sessions_.find(handle);
        if (entry == sessions_.end())
            return CKR_SESSION_HANDLE_INVALID;
        released = std::move(entry->second);
        sessions_.erase(entry);
    }
    return CKR_OK;
}

void master::close_all_sessions()
{
    std::unordered_map<CK_SESSION_HANDLE, std::shared_ptr<session>> released;
    {
        std::unique_lock lock(sessions_mutex_);
        sessions_.swap(released);
    }
}

std::shared_ptr<session> master::get_session(CK_SESSION_HANDLE handle) const
{
    std::shared_lock lock(sessions_mutex_);
    const auto entry = sessions_.find(handle);
    return entry == sessions_.end() ? nullptr : entry->second;
}

CK_ULONG master::session_count() const
{
    std::shared_lock lock(sessions_mutex_);
    return sessions_.size();
}

const object_table& master::ensure_objects(session& asking)
{
    if (!objects_ready_.load(std::memory_order_acquire)) {
        std::lock_guard lock(objects_mutex_);
        if (!objects_ready_.load(std::memory_order_relaxed)) {
            populate_objects(asking);
            objects_ready_.store(true, std::memory_order_release);
        }
    }
    return objects_;
}

void master::populate_objects(session& asking)
{
    std::vector<ipc::cert> certs =
        asking.call_server([](ipc::stream& s) { return ipc::get_certificates(s); });

    // Built aside and installed whole, so a run that fails part-way leaves no
    // objects behind; the one run that succeeds numbers them from 1.
    object_table built;
    std::uint32_t counter = 0;
    for (ipc::cert& c : certs) {
        TESSARINE_LOG(
            "got cert", " | [id len]: ", c.id.data.size(), " | [value len]: ", c.value.data.size(),
            " | [issuer len]: ", c.issuer.data.size(), " | [serial len]: ", c.serial.data.size(),
            " | [subject len]: ", c.subject.data.size(),
            " | [modulus len]: ", c.modulus.data.size(),
            " | [exponent len]: ", c.exponent.data.size());
        auto cert = std::make_unique<certificate>(c.id, std::move(c.value), std::move(c.issuer),
                                                  std::move(c.serial), std::move(c.subject));
        built.emplace(next_handle(counter), std::move(cert));
        auto key = std::make_unique<private_key>(c.id, std::move(c.modulus), std::move(c.exponent));
        built.emplace(next_handle(counter), std::move(key));
    }
    objects_.swap(built);
}

namespace {

struct holder {
    // Taken by the changes of the holder only, never by the other exports.
    std::mutex changes;
    std::unique_ptr<master> state;
};

holder& the_holder()
{
    static holder h;
    return h;
}

} // namespace

std::unique_ptr<master>& master_holder()
{
    return the_holder().state;
}

bool install_master()
{
    holder& h = the_holder();
    std::lock_guard lock(h.changes);
    if (h.state)
        return false;
    h.state = std::make_unique<master>();
    return true;
}

bool destroy_master() noexcept
{
    std::unique_ptr<master> state;
    {
        holder& h = the_holder();
        std::lock_guard lock(h.changes);
        state = std::move(h.state);
    }
    // Destroyed outside the lock: the end of its sessions may take a while,
    // and the next C_Initialize need not wait for it.
    const bool held = state != nullptr;
    state.reset();
    return held;
}

namespace {

// The state a child of fork found in its holder: kept reachable, never used
// nor destroyed (a child of a child forgets its grandparent's).
master* inherited_state = nullptr;

// The holder's lock is held across the copy, so that the child never finds it
// taken by a thread of the parent that the copy left behind.
void hold_changes_for_fork() noexcept
{
    the_holder().changes.lock();
}

void release_changes_after_fork() noexcept
{
    the_holder().changes.unlock();
}

void set_aside_parent_state() noexcept
{
    // Other threads of the parent may have held the state's locks at the
    // fork, or been half way through an exchange on one of its sessions;
    // nothing of it is touched here. The child starts uninitialised, as a
    // PKCS#11 application initialises the module anew after fork.
    if (master* parent = master_holder().release())
        inherited_state = parent;
    release_changes_after_fork();
}

} // namespace

void leave_state_behind_at_fork() noexcept
{
    platform::at_fork(hold_changes_for_fork, release_changes_after_fork, set_aside_parent_state);
}

} // namespace ck
