/*
 * Asks the shell for the local application data folder and widens narrow paths in the ANSI code
 * page, throwing std::system_error when they cannot be converted.
 */
#include "platform/folders.h"

#include <climits>
#include <system_error>

#include <shlobj.h>
#include <windows.h>

namespace platform {

const char path_separator[] = "\\";

std::optional<std::string> local_appdata_folder()
{
    char path[MAX_PATH] = {};
    // S_FALSE (a folder that does not exist) counts as a failure too.
    if (::SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path) != S_OK)
        return std::nullopt;
    return std::string(path);
}

std::filesystem::path file_system_path(const std::string& narrow)
{
    // Empty text returns an empty path at once, because a zero length would make the sizing call
    // return 0, which reads as failure.
    if (narrow.empty())
        return {};
    // The conversion takes an int length, so longer text is refused before the cast.
    if (narrow.size() > static_cast<std::size_t>(INT_MAX))
        throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(),
                                "MultiByteToWideChar");
    const int size = static_cast<int>(narrow.size());
    // The first call, with no buffer, counts the wide characters needed; the second fills a string
    // of exactly that size.
    const int length =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), size, nullptr, 0);
    if (length == 0)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "MultiByteToWideChar");
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), size, wide.data(),
                              length) == 0)
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "MultiByteToWideChar");
    return std::filesystem::path(std::move(wide));
}

} // namespace platform
