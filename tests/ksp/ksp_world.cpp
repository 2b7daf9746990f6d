#include "ksp_world.h"

#include <cstdio>

ksp_world& ksp_world::get()
{
    static ksp_world world;
    return world;
}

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
    return ksp_lines(collector_, cng_router::current_process_id());
}

std::vector<std::string> ksp_lines(log_collector& collector, long pid)
{
    char pid_field[32];
    std::snprintf(pid_field, sizeof pid_field, " | 0x%08lx | ", pid);
    std::vector<std::string> result;
    for (auto& record : collector.drain()) {
        if (record.rfind("cngksp | ", 0) != 0 || record.find(pid_field) == std::string::npos)
            continue;
        std::string text =
            log_collector::without_line_number(log_collector::strip_decoration(record));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        result.push_back(std::move(text));
    }
    return result;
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
