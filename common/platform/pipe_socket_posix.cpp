/*
 * Opens the local server's Unix-domain stream socket the way the pipe client opens its Windows
 * pipe: a non-blocking connect, a switch back to blocking, then a peer-uid check, with errno
 * mapped to pipe_open_error by failure. receive_some and send_some make single blocking transfers
 * on the returned descriptor, which close_descriptor releases.
 */
#include "platform/pipe_socket_posix.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/pipe_folder.h"

namespace platform {

namespace {

std::error_code errno_code(int e) noexcept
{
    return {e, std::system_category()};
}

// Closes fd when one was opened. ENOENT, ENOTDIR and ECONNREFUSED (a socket file with no listener)
// read as no pipe, and EAGAIN from the non-blocking connect reads as a full listen queue.
pipe_open_result failure(int fd, int e) noexcept
{
    if (fd >= 0)
        ::close(fd);
    pipe_open_result r;
    r.error = errno_code(e);
    switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ECONNREFUSED:
        r.status = pipe_open_error::file_not_found;
        break;
    case EAGAIN:
        r.status = pipe_open_error::pipe_busy;
        break;
    default:
        r.status = pipe_open_error::other;
        break;
    }
    return r;
}

} // namespace

std::string pipe_namespace()
{
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && dir[0] == '/')
        return dir;
    return fallback_pipe_folder();
}

std::uint32_t current_user_id() noexcept
{
    return static_cast<std::uint32_t>(::geteuid());
}

pipe_open_result open_pipe(const std::string& path, std::uint32_t peer_uid) noexcept
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the path and its NUL, so a path of exactly sizeof(sun_path) characters is
    // refused.
    if (path.size() >= sizeof(addr.sun_path))
        return failure(-1, ENAMETOOLONG);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return failure(-1, errno);

    // Non-blocking, so a full listen queue answers EAGAIN instead of waiting.
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return failure(fd, errno);

    // Only O_NONBLOCK is cleared, so later receives and sends block.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failure(fd, errno);

    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return failure(fd, errno);
    // A server of another user is reported as EACCES, which pipe_answers takes as no server of
    // ours.
    if (cred.uid != peer_uid)
        return failure(fd, EACCES);

    pipe_open_result r;
    r.status = pipe_open_error::none;
    r.fd = fd;
    return r;
}

std::ptrdiff_t receive_some(int fd, char* s, std::size_t n, std::error_code& error) noexcept
{
    const ssize_t got = ::recv(fd, s, n, 0);
    error = got < 0 ? errno_code(errno) : std::error_code();
    return got;
}

std::ptrdiff_t send_some(int fd, const char* s, std::size_t n, std::error_code& error) noexcept
{
    const ssize_t sent = ::send(fd, s, n, MSG_NOSIGNAL);
    error = sent < 0 ? errno_code(errno) : std::error_code();
    return sent;
}

std::error_code close_descriptor(int fd) noexcept
{
    // An interrupted close counts as success and is not retried.
    if (::close(fd) != 0 && errno != EINTR)
        return errno_code(errno);
    return {};
}

} // namespace platform
