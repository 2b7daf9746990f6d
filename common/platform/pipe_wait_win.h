// Does a named pipe of a name exist, asked without connecting to it.
// Windows only.
#pragma once

#include <string>

#include <windows.h>

namespace platform {

struct pipe_wait_answer {
    bool exists = false; // meaningful only when error is ERROR_SUCCESS
    DWORD error = ERROR_SUCCESS;
};

// WaitNamedPipeA with a 1 ms wait, which takes no instance of the pipe: the
// pipe exists when an instance is free or every instance is busy (the wait
// timed out), and does not when the name is not found. Any other failure
// is given back in error, for the caller to report as its own.
// Names compare without regard to case.
pipe_wait_answer wait_for_pipe_name(const std::string& pipe_path);

} // namespace platform
