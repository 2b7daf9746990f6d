// Small files read whole and replaced whole: the machine-wide configuration
// files that other processes read while one process rewrites them.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// The file can be neither read nor written (not: it does not exist). The text
// names the failing call, the path and the system's reason.
class file_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of a regular file; nullopt when it, or a folder on its path, does
// not exist. Anything else in its place (a folder, a FIFO) is refused without
// waiting for a writer. Throws file_error.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Writes the contents to a temporary file beside path and renames it over
// path, so that readers see the old or the new file, never a part and never
// one lost in a crash. Creates missing folders. The file is readable by every
// user. Throws file_error.
void replace_whole_file(const std::filesystem::path& path, std::string_view contents);

} // namespace platform
