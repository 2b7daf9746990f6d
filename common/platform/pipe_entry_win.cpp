#include "platform/pipe_entry.h"

#include <filesystem>
#include <system_error>

#include <windows.h>

#include "platform/pipe_wait_win.h"

namespace platform {

namespace {

std::error_code error_of(DWORD code) noexcept
{
    return {static_cast<int>(code), std::system_category()};
}

class find_handle {
public:
    explicit find_handle(HANDLE h) noexcept : h_(h) {}
    ~find_handle() { ::FindClose(h_); }
    find_handle(const find_handle&) = delete;
    find_handle& operator=(const find_handle&) = delete;
    HANDLE get() const noexcept { return h_; }

private:
    HANDLE h_;
};

// Where the pipe device cannot be listed at all (ERROR_BAD_DEV_TYPE, as
// under Wine): a wait on the name tells whether a pipe of that name exists
// without connecting to it. Unlike the listing it compares names without
// regard to case.
bool pipe_exists(const std::string& pipe_path, const std::filesystem::path& dir)
{
    const pipe_wait_answer wait = wait_for_pipe_name(pipe_path);
    if (wait.error != ERROR_SUCCESS)
        throw std::filesystem::filesystem_error("directory_iterator::directory_iterator", dir,
                                                error_of(wait.error));
    return wait.exists;
}

} // namespace

bool pipe_entry_listed(const std::string& pipe_path)
{
    const auto cut = pipe_path.find_last_of('\\');
    const std::string dir = cut == std::string::npos ? std::string(".") : pipe_path.substr(0, cut);
    const std::string wanted = cut == std::string::npos ? pipe_path : pipe_path.substr(cut + 1);

    WIN32_FIND_DATAA entry;
    const HANDLE first = ::FindFirstFileA((dir + "\\*").c_str(), &entry);
    if (first == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES)
            return false; // an empty listing
        if (code == ERROR_BAD_DEV_TYPE)
            return pipe_exists(pipe_path, dir);
        throw std::filesystem::filesystem_error("directory_iterator::directory_iterator", dir,
                                                error_of(code));
    }
    const find_handle listing(first);
    for (;;) {
        const std::string_view name(entry.cFileName);
        // Names compare code unit by code unit, case kept.
        if (name != "." && name != ".." && name == wanted)
            return true;
        if (!::FindNextFileA(listing.get(), &entry)) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_NO_MORE_FILES)
                return false;
            throw std::filesystem::filesystem_error("directory_iterator::operator++", dir,
                                                    error_of(code));
        }
    }
}

} // namespace platform
