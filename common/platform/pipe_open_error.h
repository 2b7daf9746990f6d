// The outcome of opening the local server's pipe, in the Windows terms the
// client expects.
#pragma once

namespace platform {

enum class pipe_open_error {
    none,           // the pipe is open
    file_not_found, // ERROR_FILE_NOT_FOUND: no pipe (no socket file or no listener)
    pipe_busy,      // ERROR_PIPE_BUSY: every instance (every slot of the listen queue) taken
    other,          // any other error
};

} // namespace platform
