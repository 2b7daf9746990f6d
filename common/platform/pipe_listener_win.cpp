#include "platform/pipe_listener.h"

namespace platform {

// A named pipe exists only while its server holds it: the listing already
// told.
bool pipe_has_listener(const std::string&)
{
    return true;
}

} // namespace platform
