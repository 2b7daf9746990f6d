#include "platform/folders.h"

#include <windows.h>
#include <shlobj.h>

namespace platform {

std::optional<std::string> local_appdata_folder()
{
    char path[MAX_PATH] = {};
    // S_FALSE (a folder that does not exist) counts as a failure too.
    if (::SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path) != S_OK)
        return std::nullopt;
    return std::string(path);
}

} // namespace platform
