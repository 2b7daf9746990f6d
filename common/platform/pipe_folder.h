// Whether the pipe namespace folder may hold the local server's pipe. The
// fallback folder lies in /tmp, where anyone can create a name first.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The pipe namespace when $XDG_RUNTIME_DIR is not usable:
// /tmp/tessarine-<effective uid>. The local server creates it; the libraries
// never do. (Linux forms only: Windows has its own pipe namespace.)
std::string fallback_pipe_folder();

// Why the folder of pipe_path may not hold the local server's pipe, as one
// line naming the folder; nothing when it may. Only the fallback folder is
// checked: it must be a real folder (not a link) owned by the calling user
// and not open to others (0700). A fallback folder that does not exist is
// not refused: nothing can be found in it. $XDG_RUNTIME_DIR is the user's
// own. A Windows build refuses nothing.
std::optional<std::string> pipe_folder_refusal(const std::string& pipe_path);

} // namespace platform
