// What every test of the key storage provider shares within its process:
// hermetic folders, the log queue, and the provider library loaded once with
// logging on, through the router stand-in.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cng_router.h"
#include "log_collector.h"
#include "test_env.h"

class ksp_world {
public:
    // Created on first use: the queue exists and the configuration turns
    // logging on before the library is loaded.
    static ksp_world& get();

    const std::filesystem::path& runtime_dir() const { return runtime_.path(); }
    const cng_router::key_storage& ksp() const { return *ksp_; }
    const NCRYPT_KEY_STORAGE_FUNCTION_TABLE& table() const { return ksp_->table(); }

    // The diagnostic lines received since the last call, without decoration,
    // line number ("N") and line feed.
    std::vector<std::string> lines();

private:
    ksp_world();

    testenv::temp_dir config_;
    testenv::temp_dir runtime_;
    testenv::scoped_env config_env_;
    testenv::scoped_env runtime_env_;
    log_collector collector_;
    std::unique_ptr<cng_router::key_storage> ksp_;
};

// The path of libTessarineKSP.so in the build tree.
std::filesystem::path ksp_library_path();

// "ksp_main (N) <function> | <text>" and the like, as lines() returns them.
std::string line(const std::string& file, const std::string& function, const std::string& text);
inline std::string entry_line(const std::string& function, const std::string& text)
{
    return line("ksp_main", function, text);
}

// A status as the "result: " line prints it.
std::string status_text(SECURITY_STATUS status);
