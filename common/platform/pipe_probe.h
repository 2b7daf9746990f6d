// Does a server of ours answer on the pipe, tried once: what decides the
// token's presence where the kernel's table of sockets does not.
#pragma once

#include <string>

namespace platform {

// One connection attempt, with the pipe client's own open and its check of
// who serves the pipe. True when a server of the calling user holds the pipe:
// it accepted (the connection is closed at once, without a byte written), or
// every slot of its listen queue is taken (busy, as a busy pipe is on
// Windows: a live server). False when nothing listens there (refused, not
// found) or a server of another user does.
// Throws std::system_error "connect" for any other failure.
bool pipe_answers(const std::string& pipe_path);

} // namespace platform
