#include "platform/pipe_probe.h"

#include <cerrno>
#include <system_error>

#include "platform/pipe_socket_posix.h"

namespace platform {

bool pipe_answers(const std::string& pipe_path)
{
    const pipe_open_result opened = open_pipe(pipe_path, current_user_id());
    switch (opened.status) {
    case pipe_open_error::none:
        close_descriptor(opened.fd);
        return true;
    case pipe_open_error::pipe_busy:
        return true;
    case pipe_open_error::file_not_found:
        return false;
    case pipe_open_error::other:
        break;
    }
    // A server of another user (or a socket we may not connect to).
    if (opened.error.value() == EACCES)
        return false;
    throw std::system_error(opened.error, "connect");
}

} // namespace platform
