// Hermetic surroundings for a test: temporary folders and environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testenv {

// A fresh temporary directory, removed with everything in it.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Sets an environment variable (or unsets it with nullopt) for its lifetime.
class scoped_env {
public:
    scoped_env(std::string name, const std::optional<std::string>& value);
    ~scoped_env();
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// The per-user folder that load_config reads, as the test's own for its
// lifetime. Linux: a fresh temporary folder named by XDG_CONFIG_HOME.
// Windows: the real one (SHGetFolderPathA(CSIDL_LOCAL_APPDATA) reads no
// variable a test could point elsewhere); a config.ini already in it is set
// aside and put back at the end. Tests using it on Windows must not run side
// by side (ctest resource lock "user_config").
class config_folder {
public:
    config_folder();
    ~config_folder();
    config_folder(const config_folder&) = delete;
    config_folder& operator=(const config_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path set_aside_; // Windows: the config.ini put aside
    std::optional<temp_dir> home_;    // Linux: the folder
    std::optional<scoped_env> xdg_;   // Linux: XDG_CONFIG_HOME naming it
};

// <config_home>/Valmorex/Tessarine Marlox/config.ini
std::filesystem::path config_file(const std::filesystem::path& config_home);

// Writes config_file(config_home) with content.
void write_config(const std::filesystem::path& config_home, const std::string& content);

// The configuration that turns logging on.
inline constexpr const char* logging_on = "[logging]\nenabled = 1\n";

// The build directory (TESSARINE_BUILD_DIR, set by ctest), for the libraries.
std::filesystem::path build_dir();

// The platform's own parts, one file per platform.
namespace detail {
std::filesystem::path make_temp_dir();
void set_variable(const std::string& name, const std::string& value);
void remove_variable(const std::string& name);
} // namespace detail

} // namespace testenv
