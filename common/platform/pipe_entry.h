// Is there an entry of the pipe's name in the pipe namespace: the first half
// of the token's presence test.
#pragma once

#include <string>

namespace platform {

// Plays FindFirstFileA / FindNextFileA over the pipe namespace ("\\.\pipe\*"):
// true when the directory of pipe_path lists an entry whose file name equals
// pipe_path's, compared code unit by code unit, case kept. Opens nothing in
// the directory and connects to nothing.
// Throws std::filesystem::filesystem_error "directory_iterator::directory_iterator"
// when the directory cannot be listed, "directory_iterator::operator++" when
// a step of the listing fails.
bool pipe_entry_listed(const std::string& pipe_path);

} // namespace platform
