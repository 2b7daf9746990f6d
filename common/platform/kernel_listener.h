// Does the kernel show a listener on the pipe's file: the second half of the
// token's presence test. A socket file can outlive its server (a killed
// server leaves it behind), a named pipe cannot; this tells the two apart
// where the kernel's table of Unix sockets can.
#pragma once

#include <string>
#include <system_error>

namespace platform {

// What the kernel's table shows on the file at a pipe's path.
enum class kernel_listener_seen {
    // A listening stream socket bound to that very file (device, inode and,
    // where the kernel gives it, the bound name), owned by the calling user
    // (the effective uid).
    ours,
    // Such a socket, owned by another user: not the local server.
    another_user,
    // The file is a socket, but the table shows nothing listening on it. The
    // table is one dump of the caller's network namespace, not an atomic
    // picture: a live server can be missing from it. Only a connection tells.
    not_shown,
    // No socket file there: gone, a plain file, a directory, a symbolic link
    // (even one to a live socket: the server binds the file itself).
    no_socket_file,
};

// The kernel's table of Unix sockets cannot be read (no netlink socket
// diagnostics, refused, a malformed reply).
class kernel_table_unreadable : public std::system_error {
public:
    using std::system_error::system_error;
};

// Looks the file at pipe_path up in the kernel's table of listening Unix
// sockets, never connecting to it (the server sees nothing). The owner is
// the socket's as the kernel gives it, else the bound file's.
// Throws kernel_table_unreadable when the table cannot be read, and
// std::system_error "lstat" when the file's status cannot be read.
// A Windows build answers ours: a named pipe is listed only while a server
// holds it.
kernel_listener_seen kernel_listener(const std::string& pipe_path);

} // namespace platform
