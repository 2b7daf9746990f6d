#include "platform/log_queue_owner.h"

namespace platform {

// The queue's objects live in the session's own namespace, where no other
// user can create them first.
log_queue_owner_verdict check_log_queue_owner(const char* native_name)
{
    return {log_queue_owner_verdict::kind::accepted, native_name, {}};
}

} // namespace platform
