/*
 * Lists the parent directory of pipe_path and answers whether any entry's file name equals the
 * path's own file name. Every failure to open or step through the listing becomes a
 * filesystem_error that names the directory.
 */
#include "platform/pipe_entry.h"

#include <filesystem>
#include <system_error>

namespace platform {

bool pipe_entry_listed(const std::string& pipe_path)
{
    const std::filesystem::path pipe(pipe_path);
    const std::filesystem::path dir = pipe.parent_path();
    const std::filesystem::path wanted = pipe.filename();
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec)
        throw std::filesystem::filesystem_error("directory_iterator::directory_iterator", dir, ec);
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            throw std::filesystem::filesystem_error("directory_iterator::operator++", dir, ec);
        if (it->path().filename() == wanted)
            return true;
    }
    // A failed increment can end the loop with ec set, so ec is checked once more here.
    if (ec)
        throw std::filesystem::filesystem_error("directory_iterator::operator++", dir, ec);
    return false;
}

} // namespace platform
