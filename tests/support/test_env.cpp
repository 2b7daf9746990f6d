#include "test_env.h"

#ifdef _WIN32
#include "platform/folders.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <random>
#include <fstream>
#include <stdexcept>

namespace testenv {

#ifdef _WIN32

// The C runtime has neither mkdtemp nor setenv: a random name that
// create_directory made (it fails on a name that exists), and _putenv_s, where
// an empty value removes the variable.
temp_dir::temp_dir()
{
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "tessarine-test-%08x", static_cast<unsigned>(random()));
        const auto candidate = std::filesystem::temp_directory_path() / name;
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no free temporary directory name");
}

namespace {
int setenv(const char* name, const char* value, int) { return ::_putenv_s(name, value); }
int unsetenv(const char* name) { return ::_putenv_s(name, ""); }
} // namespace

#else

temp_dir::temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tessarine-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

using ::setenv;
using ::unsetenv;

#endif

temp_dir::~temp_dir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

scoped_env::scoped_env(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name))
{
    if (const char* old = std::getenv(name_.c_str()))
        old_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

scoped_env::~scoped_env()
{
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

#ifdef _WIN32

namespace {

std::filesystem::path config_file(const std::filesystem::path& config_home)
{
    return config_home / "Valmorex" / "Tessarine Marlox" / "config.ini";
}

} // namespace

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

#else

config_folder::config_folder()
    : path_(), home_(), xdg_("XDG_CONFIG_HOME", home_.path().string())
{
    path_ = home_.path();
}

config_folder::~config_folder() = default;

#endif

void write_config(const std::filesystem::path& config_home, const std::string& content)
{
    const auto folder = config_home / "Valmorex" / "Tessarine Marlox";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "config.ini", std::ios::binary) << content;
}

std::filesystem::path build_dir()
{
    if (const char* dir = std::getenv("TESSARINE_BUILD_DIR"))
        return dir;
    throw std::runtime_error("TESSARINE_BUILD_DIR is not set");
}

} // namespace testenv
