/*
 * Builds one process-wide test world. It exports temporary folders as XDG_CONFIG_HOME and
 * XDG_RUNTIME_DIR and turns logging on, then loads the provider. lines() drains this process's log
 * lines.
 */
#include "ksp_world.h"

ksp_world& ksp_world::get()
{
    static ksp_world world;
    return world;
}

// The folder members come before the environment guards, so their paths exist when the guards are
// built.
ksp_world::ksp_world()
    : config_env_("XDG_CONFIG_HOME", config_.path().string()),
      runtime_env_("XDG_RUNTIME_DIR", runtime_.path().string())
{
    testenv::write_config(config_.path(), testenv::logging_on);
    ksp_ = std::make_unique<cng_router::key_storage>(ksp_library_path());
    lines(); // the load's own lines
}

std::vector<std::string> ksp_world::lines()
{
    return collector_.lines_of("cngksp", cng_router::current_process_id());
}

std::filesystem::path ksp_library_path()
{
    return TESSARINE_KSP_LIBRARY;
}

std::string line(const std::string& file, const std::string& function, const std::string& text)
{
    return file + " (N) " + function + " | " + text;
}

std::string status_text(SECURITY_STATUS status)
{
    return std::to_string(status);
}
