// One connection to the local server's pipe, as the pipe client uses it: the
// open, the check of who serves it, and synchronous transfers.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/pipe_open_error.h"

namespace platform {

// The pipe's full name for a pipe file name: "\\.\pipe\" and the name on
// Windows; the pipe namespace directory, "/" and the name elsewhere.
std::string pipe_path(std::string_view file_name);

// An open connection; every transfer is synchronous. On Windows its handle is
// attached to the process's one I/O context (created on first use, never
// run). Elsewhere it holds its socket alone, with no state shared across the
// process: a child of fork connects and transfers whatever the parent's other
// threads were doing when it forked.
class pipe_connection {
public:
    struct handle; // the platform's stream object over the pipe

    explicit pipe_connection(std::unique_ptr<handle> h) noexcept;
    ~pipe_connection();
    pipe_connection(const pipe_connection&) = delete;
    pipe_connection& operator=(const pipe_connection&) = delete;

    // Plays one ReadFile of at most n (and at most 65536) bytes: the bytes
    // read, 0 at end of file (ERROR_HANDLE_EOF). Throws
    // boost::system::system_error "read" for any other failure, a pipe closed
    // by its server (ERROR_BROKEN_PIPE, a reset connection) included.
    std::size_t read_some(char* s, std::size_t n);

    // Plays WriteFile until all n bytes are written, at most 65536 per call.
    // Throws boost::system::system_error "write".
    void write(const char* s, std::size_t n);

    // Plays FlushFileBuffers: waits until the server has read everything
    // written. Throws boost::system::system_error "FlushFileBuffers".
    void flush();

    // Plays CloseHandle; a closed connection is not closed again. Throws
    // boost::system::system_error "close".
    void close();

private:
    std::unique_ptr<handle> handle_;
};

struct pipe_connect_result {
    pipe_open_error status = pipe_open_error::other;
    std::error_code error;                       // the system error behind a failed open
    std::unique_ptr<pipe_connection> connection; // set when status is none
};

// Plays CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
// OPEN_EXISTING, FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT |
// SECURITY_IDENTIFICATION, nullptr) once: no retry, no waiting for a free
// instance. Then checks that the pipe's server runs as the calling user; a
// server of another user is refused (status other) before a byte is written.
// On Windows it then attaches the handle to the I/O context and throws
// boost::system::system_error "assign" when the handle cannot be attached
// (the handle is closed). Throws std::bad_alloc.
pipe_connect_result connect_pipe(const std::string& path);

} // namespace platform
