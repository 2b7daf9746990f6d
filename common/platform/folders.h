// Where the per-user files live on this platform.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Separates the folders of a path: a backslash on Windows, "/" here.
#ifdef _WIN32
inline constexpr const char* path_separator = "\\";
#else
inline constexpr const char* path_separator = "/";
#endif

// Plays SHGetFolderPathA(CSIDL_LOCAL_APPDATA): $XDG_CONFIG_HOME when set and
// absolute, else $HOME/.config; nothing when neither is usable.
std::optional<std::string> local_appdata_folder();

} // namespace platform
