/*
 * Implements the platform-neutral test surroundings. temp_dir and scoped_env hand the real work to
 * the detail functions, and each destructor undoes what its constructor did. The rest builds and
 * writes the per-user config.ini path and reads the build directory.
 */
#include "test_env.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testenv {

temp_dir::temp_dir() : path_(detail::make_temp_dir()) {}

temp_dir::~temp_dir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(path_, ec);
}

scoped_env::scoped_env(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name))
{
    // The previous value is captured before any change, so the destructor restores it, or unsets
    // the variable if it was absent.
    if (const char* old = std::getenv(name_.c_str()))
        old_ = old;
    if (value)
        detail::set_variable(name_, *value);
    else
        detail::remove_variable(name_);
}

scoped_env::~scoped_env()
{
    if (old_)
        detail::set_variable(name_, *old_);
    else
        detail::remove_variable(name_);
}

std::filesystem::path config_file(const std::filesystem::path& config_home)
{
    return config_home / "Valmorex" / "Tessarine Marlox" / "config.ini";
}

void write_config(const std::filesystem::path& config_home, const std::string& content)
{
    const auto file = config_file(config_home);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::filesystem::path build_dir()
{
    if (const char* dir = std::getenv("TESSARINE_BUILD_DIR"))
        return dir;
    throw std::runtime_error("TESSARINE_BUILD_DIR is not set");
}

} // namespace testenv
