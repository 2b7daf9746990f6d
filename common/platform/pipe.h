// The local server's named pipe on this platform: a Unix domain stream socket
// in the pipe namespace directory.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace platform {

// Plays the "\\.\pipe" namespace: $XDG_RUNTIME_DIR when set and absolute,
// else /tmp/tessarine-<uid>.
std::string pipe_namespace();

// Plays GetCurrentProcessToken's user: the effective uid.
std::uint32_t current_user_id() noexcept;

// The outcome of opening the pipe, in the Windows terms the client expects.
enum class pipe_open_error {
    none,           // fd is a connected, blocking socket
    file_not_found, // ERROR_FILE_NOT_FOUND: no socket file or no listener
    pipe_busy,      // ERROR_PIPE_BUSY: every slot of the listen queue taken
    other,          // any other error, in `error`
};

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

// Plays CloseHandle on a descriptor that open_pipe returned.
std::error_code close_descriptor(int fd) noexcept;

} // namespace platform
