/*
 * POSIX side of the test surroundings: mkdtemp for directories, setenv and unsetenv for variables,
 * and a config folder made as a temp_dir that XDG_CONFIG_HOME names.
 */
#include <cstdlib>
#include <stdexcept>

#include "test_env.h"

namespace testenv {

namespace detail {

std::filesystem::path make_temp_dir()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessarine-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so pattern then holds the created path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void set_variable(const std::string& name, const std::string& value)
{
    ::setenv(name.c_str(), value.c_str(), 1);
}

void remove_variable(const std::string& name)
{
    ::unsetenv(name.c_str());
}

} // namespace detail

config_folder::config_folder()
{
    home_.emplace();
    path_ = home_->path();
    xdg_.emplace("XDG_CONFIG_HOME", path_.string());
}

// Members are destroyed in reverse order, so XDG_CONFIG_HOME is restored before the folder is
// removed.
config_folder::~config_folder() = default;

} // namespace testenv
