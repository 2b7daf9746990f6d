#include "store_file.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/files.h"

namespace bcrypt_store {

std::filesystem::path store_path()
{
    const char* named = std::getenv(store_path_variable);
    return named && *named ? std::filesystem::path(named)
                           : std::filesystem::path(default_store_path);
}

// Plays the registry read of the CNG configuration (RegOpenKeyEx/RegQueryValueEx).
configuration load(const std::filesystem::path& path)
{
    std::optional<std::string> text;
    try {
        text = platform::read_whole_file(path);
    } catch (const platform::file_error& e) {
        throw store_unavailable(e.what());
    }
    return text ? parse(*text) : configuration{};
}

// Plays the registry write of the CNG configuration (RegCreateKeyEx/RegSetValueEx).
void save(const std::filesystem::path& path, const configuration& c)
{
    const std::string text = format(c);
    try {
        // Readable by every user, as the registry's provider keys are.
        platform::replace_whole_file(path, text);
    } catch (const platform::file_error& e) {
        throw store_unavailable(e.what());
    }
}

} // namespace bcrypt_store
