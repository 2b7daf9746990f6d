#include "platform/kernel_listener.h"

namespace platform {

// A named pipe exists only while its server holds it: the listing already
// told.
kernel_listener_seen kernel_listener(const std::string&)
{
    return kernel_listener_seen::ours;
}

} // namespace platform
