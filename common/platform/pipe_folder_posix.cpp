#include "platform/pipe_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string fallback_pipe_folder()
{
    return "/tmp/tessarine-" + std::to_string(::geteuid());
}

std::optional<std::string> pipe_folder_refusal(const std::string& pipe_path)
{
    const std::string folder = fallback_pipe_folder();
    if (pipe_path.size() <= folder.size() || pipe_path.compare(0, folder.size(), folder) != 0 ||
        pipe_path[folder.size()] != '/' ||
        pipe_path.find('/', folder.size() + 1) != std::string::npos)
        return std::nullopt;

    const std::string refused = "pipe folder " + folder + " not used: ";
    // lstat, not stat: a link there may point anywhere, to anyone's folder.
    // The sticky bit of /tmp keeps a folder of ours from being swapped
    // after this look.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        const int e = errno;
        if (e == ENOENT)
            return std::nullopt;
        return refused + "its status cannot be read (" + std::strerror(e) + ")";
    }
    if (S_ISLNK(st.st_mode))
        return refused + "it is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return refused + "it is not a folder";
    if (st.st_uid != ::geteuid())
        return refused + "it belongs to uid " + std::to_string(st.st_uid);
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return refused + "it is open to others (mode " + mode + ")";
    }
    return std::nullopt;
}

} // namespace platform
