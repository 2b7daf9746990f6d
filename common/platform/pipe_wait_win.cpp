/*
 * Answers whether a named pipe exists using a 1 ms WaitNamedPipeA, sorting the failure codes into
 * exists, absent, or an error returned to the caller.
 */
#include "platform/pipe_wait_win.h"

namespace platform {

pipe_wait_answer wait_for_pipe_name(const std::string& pipe_path)
{
    if (::WaitNamedPipeA(pipe_path.c_str(), 1))
        return {.exists = true};
    const DWORD code = ::GetLastError();
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
        return {.exists = false};
    // A timeout or a busy pipe still proves that instances of the name exist.
    case ERROR_SEM_TIMEOUT:
    case ERROR_PIPE_BUSY:
        return {.exists = true};
    default:
        return {.error = code};
    }
}

} // namespace platform
