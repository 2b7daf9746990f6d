// Where the per-user files live on this platform.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// Separates the folders of a path: a backslash on Windows, "/" here.
extern const char path_separator[];

// Plays SHGetFolderPathA(CSIDL_LOCAL_APPDATA): $XDG_CONFIG_HOME when set and
// absolute, else $HOME/.config; nothing when neither is usable.
std::optional<std::string> local_appdata_folder();

// A narrow path as the file system's own form: on Windows widened in the
// process's ANSI code page (MultiByteToWideChar(CP_ACP)), as the narrow file
// functions read it; here the bytes unchanged. Throws std::system_error when
// the text is not valid in that code page.
std::filesystem::path file_system_path(const std::string& narrow);

} // namespace platform
