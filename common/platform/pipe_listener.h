// Whether a server holds the pipe: the second half of the token's presence
// test. A socket file can outlive its server (a killed server leaves it
// behind), a named pipe cannot; this tells the two apart.
#pragma once

#include <string>

namespace platform {

// True when the kernel's table of Unix sockets holds a listening stream
// socket bound to the very file at pipe_path (matched by device and inode,
// never by connecting: the server sees nothing). False when that file is
// gone, is not a socket (a plain file, a directory, a symbolic link, even one
// to a live socket), or no socket listens on it.
// Throws std::system_error when the answer cannot be had: the kernel's table
// cannot be read (no netlink socket diagnostics, refused, a malformed reply)
// or the file's status cannot be read.
// A Windows build answers true: a named pipe is listed only while a server
// holds it.
bool pipe_has_listener(const std::string& pipe_path);

} // namespace platform
