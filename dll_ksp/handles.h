// Provider and key handles: the address of the live object, which a caller's
// value is always looked up to find, never turned back into a pointer; a
// value that names no live object is refused.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "cng.h"

namespace ksp {

template <class Object> class handle_registry {
public:
    // Takes the object in and returns its handle.
    NCRYPT_HANDLE add(std::shared_ptr<Object> object)
    {
        const auto handle = reinterpret_cast<NCRYPT_HANDLE>(object.get());
        std::lock_guard lock(mutex_);
        objects_.insert_or_assign(handle, std::move(object));
        return handle;
    }

    // The live object of a handle, or null. The caller's reference keeps the
    // object alive while it works, even if another thread frees the handle.
    std::shared_ptr<Object> find(NCRYPT_HANDLE handle) const
    {
        std::lock_guard lock(mutex_);
        const auto found = objects_.find(handle);
        return found == objects_.end() ? nullptr : found->second;
    }

    // Ends a handle; false when it named no live object.
    bool remove(NCRYPT_HANDLE handle)
    {
        std::shared_ptr<Object> removed;
        {
            std::lock_guard lock(mutex_);
            const auto found = objects_.find(handle);
            if (found == objects_.end())
                return false;
            removed = std::move(found->second);
            objects_.erase(found);
        }
        return true; // the object goes here, outside the lock
    }

    // Around a fork: the lock is held only for a lookup or a change of the
    // table, never across a call to the local server, so the forking thread
    // takes it for a moment and the child gets the table whole and unlocked.
    void hold_for_fork() const noexcept { mutex_.lock(); }
    void release_after_fork() const noexcept { mutex_.unlock(); }

private:
    mutable std::mutex mutex_;
    std::unordered_map<NCRYPT_HANDLE, std::shared_ptr<Object>> objects_;
};

} // namespace ksp
