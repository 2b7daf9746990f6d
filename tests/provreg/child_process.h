// Runs a program as a child process and collects what it wrote.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace provreg_test {

struct child_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs program with args (argv[1...]); env entries are added to the
// inherited environment. argv0, when given, replaces the program's own path
// as argv[0].
child_result run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env = {},
                       const std::optional<std::string>& argv0 = std::nullopt);

} // namespace provreg_test
