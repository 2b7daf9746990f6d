/*
 * Gives the per-user folder from the environment; narrow paths pass to the file system unchanged.
 */
#include "platform/folders.h"

#include <cstdlib>

namespace platform {

const char path_separator[] = "/";

std::optional<std::string> local_appdata_folder()
{
    // A relative or empty XDG_CONFIG_HOME falls through to HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::string(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0')
        return std::string(home) + "/.config";
    return std::nullopt;
}

std::filesystem::path file_system_path(const std::string& narrow)
{
    return std::filesystem::path(narrow);
}

} // namespace platform
