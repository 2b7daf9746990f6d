// Where the per-user files live on this platform.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Plays SHGetFolderPathA(CSIDL_LOCAL_APPDATA): $XDG_CONFIG_HOME when set and
// absolute, else $HOME/.config; nothing when neither is usable.
std::optional<std::string> local_appdata_folder();

} // namespace platform
