#include "platform/pipe_probe.h"

#include <system_error>

#include <windows.h>

namespace platform {

// Plays the attempt with WaitNamedPipeA and a 1 ms wait, which takes no
// instance of the pipe: a pipe that exists is held by its server.
bool pipe_answers(const std::string& pipe_path)
{
    if (::WaitNamedPipeA(pipe_path.c_str(), 1))
        return true;
    const DWORD code = ::GetLastError();
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
        return false;
    case ERROR_SEM_TIMEOUT:
    case ERROR_PIPE_BUSY:
        return true;
    default:
        throw std::system_error(static_cast<int>(code), std::system_category(), "connect");
    }
}

} // namespace platform
