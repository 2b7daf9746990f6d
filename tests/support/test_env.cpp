#include "test_env.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace testenv {

temp_dir::temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tessarine-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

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
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

scoped_env::~scoped_env()
{
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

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
