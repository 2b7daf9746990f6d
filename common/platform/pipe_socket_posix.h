// The local server's named pipe on this platform: a Unix domain stream socket
// in the pipe namespace directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/pipe_open_error.h"

namespace platform {

// Plays the "\\.\pipe" namespace: $XDG_RUNTIME_DIR when set and absolute,
// else /tmp/tessarine-<uid> (fallback_pipe_folder, used only when it passes
// pipe_folder_refusal).
std::string pipe_namespace();

// Plays GetCurrentProcessToken's user: the effective uid.
std::uint32_t current_user_id() noexcept;

struct pipe_open_result {
    pipe_open_error status = pipe_open_error::other;
    int fd = -1;
    std::error_code error; // the system error behind status (errno)
};

// Plays CreateFileA(OPEN_EXISTING) on a pipe: a non-blocking connect (never
// waits for a free slot), back to blocking, then a check that the peer runs
// as peer_uid; another user's socket is refused with EACCES before a byte is
// written. The caller owns the returned fd.
pipe_open_result open_pipe(const std::string& path, std::uint32_t peer_uid) noexcept;

// Plays one ReadFile on a descriptor that open_pipe returned: one blocking
// receive of at most n bytes (n > 0). The bytes read, 0 at the end of the
// stream, or -1 with error set (an interrupted receive included).
std::ptrdiff_t receive_some(int fd, char* s, std::size_t n, std::error_code& error) noexcept;

// Plays one WriteFile on a descriptor that open_pipe returned: one blocking
// send of at most n bytes (n > 0), with MSG_NOSIGNAL, so a closed peer is
// EPIPE and never SIGPIPE in the host process. The bytes written, or -1 with
// error set.
std::ptrdiff_t send_some(int fd, const char* s, std::size_t n, std::error_code& error) noexcept;

// Plays CloseHandle on a descriptor that open_pipe returned.
std::error_code close_descriptor(int fd) noexcept;

} // namespace platform
