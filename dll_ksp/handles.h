// The live objects behind the handles this provider gave out. A handle is the
// address of its object, but a caller's value is always looked up here, never
// turned back into a pointer: a value that names no live object is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

template <class Object>
class handle_registry {
public:
    // Takes the object in and returns its handle.
    std::uintptr_t add(std::shared_ptr<Object> object)
    {
        const auto handle = reinterpret_cast<std::uintptr_t>(object.get());
        std::lock_guard lock(mutex_);
        objects_.insert_or_assign(handle, std::move(object));
        return handle;
    }

    // The live object of a handle, or null. The caller's reference keeps the
    // object alive while it works, even if another thread frees the handle.
    std::shared_ptr<Object> find(std::uintptr_t handle) const
    {
        std::lock_guard lock(mutex_);
        const auto found = objects_.find(handle);
        return found == objects_.end() ? nullptr : found->second;
    }

    // Ends a handle; false when it named no live object.
    bool remove(std::uintptr_t handle)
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

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> objects_;
};
