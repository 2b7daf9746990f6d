#include "platform/pipe_probe.h"

#include <system_error>

#include "platform/pipe_wait_win.h"

namespace platform {

// Plays the attempt with a wait on the pipe's name, which takes no instance
// of the pipe: a pipe that exists is held by its server.
bool pipe_answers(const std::string& pipe_path)
{
    const pipe_wait_answer wait = wait_for_pipe_name(pipe_path);
    if (wait.error != ERROR_SUCCESS)
        throw std::system_error(static_cast<int>(wait.error), std::system_category(), "connect");
    return wait.exists;
}

} // namespace platform
