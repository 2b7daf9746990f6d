#include "platform/log_queue_owner.h"

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Where shm_open keeps a POSIX shared-memory object: its name without the
// leading slash, under /dev/shm.
std::string shared_memory_path(const char* native_name)
{
    std::string name(native_name);
    name.erase(0, name.find_first_not_of('/'));
    return "/dev/shm/" + name;
}

const char* fault_of(const struct stat& st, uid_t caller)
{
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_uid != caller)
        return "not owned by the calling user";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "writable by others";
    return nullptr;
}

} // namespace

log_queue_owner_verdict check_log_queue_owner(const char* native_name)
{
    const std::string path = shared_memory_path(native_name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // A missing object, or one that cannot be looked at, is left to the
        // queue's own open, which fails and reports it as before.
        return {log_queue_owner_verdict::kind::not_found, path, {}};
    }
    const uid_t caller = ::geteuid();
    const char* fault = fault_of(st, caller);
    if (!fault)
        return {log_queue_owner_verdict::kind::accepted, path, {}};
    char text[160];
    std::snprintf(text, sizeof text, ": owner %lu, mode %04o: %s (calling user %lu)",
                  static_cast<unsigned long>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777),
                  fault, static_cast<unsigned long>(caller));
    return {log_queue_owner_verdict::kind::refused, path, "log queue not used: " + path + text};
}

} // namespace platform
