// Whose the log queue's system object is, asked before the queue is opened.
#pragma once

#include <string>

namespace platform {

struct log_queue_owner_verdict {
    enum class kind {
        not_found, // nothing to look at: the queue's own open reports it as always
        accepted,  // the calling user's own, writable by nobody else
        refused,   // anything else: the queue must not be touched
    };
    kind verdict;
    // Where the object lives.
    std::string path;
    // When refused: the object's path, its owner and its mode, and why.
    std::string reason;
};

// Looks at the system object behind the queue's native name (the object
// name's c_str()) without opening or following it. On Linux the queue is a
// file in /dev/shm, a folder every user may write to; it is accepted only as
// a regular file owned by the effective user and neither group- nor
// world-writable, and /dev/shm's sticky bit keeps such a file from being
// swapped by anyone else afterwards. On Windows the queue lives in the
// session's own namespace, so every object is accepted.
log_queue_owner_verdict check_log_queue_owner(const char* native_name);

} // namespace platform
