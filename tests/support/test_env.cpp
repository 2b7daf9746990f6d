#include "test_env.h"

#ifdef _WIN32
#include "platform/folders.h"
#endif

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace testenv {

namespace {

#ifdef _WIN32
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
#else
std::filesystem::path make_temp_dir()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tessarine-test-XXXXXX").string();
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
#endif

} // namespace

temp_dir::temp_dir() : path_(make_temp_dir()) {}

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
        set_variable(name_, *value);
    else
        remove_variable(name_);
}

scoped_env::~scoped_env()
{
    if (old_)
        set_variable(name_, *old_);
    else
        remove_variable(name_);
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

config_folder::config_folder() : path_(), home_(), xdg_("XDG_CONFIG_HOME", home_.path().string())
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
