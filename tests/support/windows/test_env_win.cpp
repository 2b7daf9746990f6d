#include <cstdlib>
#include <random>
#include <stdexcept>

#include "platform/folders.h"
#include "test_env.h"

namespace testenv {

namespace detail {

// The C runtime has neither mkdtemp nor setenv: a fresh name until one can be
// created, and _putenv_s, for which an empty value removes the variable.
std::filesystem::path make_temp_dir()
{
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto path =
            std::filesystem::temp_directory_path() / ("tessarine-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(path))
            return path;
    }
    throw std::runtime_error("no fresh temporary directory");
}

void set_variable(const std::string& name, const std::string& value)
{
    ::_putenv_s(name.c_str(), value.c_str());
}

void remove_variable(const std::string& name)
{
    ::_putenv_s(name.c_str(), "");
}

} // namespace detail

config_folder::config_folder()
{
    const auto folder = platform::local_appdata_folder();
    if (!folder)
        throw std::runtime_error("the per-user folder cannot be found");
    path_ = *folder;
    const auto file = config_file(path_);
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        set_aside_ = file;
        set_aside_ += ".set-aside-by-test";
        std::filesystem::rename(file, set_aside_);
    }
}

config_folder::~config_folder()
{
    const auto file = config_file(path_);
    std::error_code ec;
    std::filesystem::remove_all(file, ec);
    if (!set_aside_.empty())
        std::filesystem::rename(set_aside_, file, ec);
}

} // namespace testenv
