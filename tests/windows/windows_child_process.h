// Runs a Windows program as a child process with a command line of our own
// (its argv[0] included) and collects its exit code, stdout and stderr.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace windows_child {

struct result {
    unsigned long exit_code = 0;
    unsigned long pid = 0;
    std::string out;
    std::string err;
};

// program is what runs; argv0 is the first word of the command line the
// child sees, and args follow it, each quoted so the child's C runtime reads
// it back unchanged (the empty one and ones with spaces included).
result run(const std::filesystem::path& program, const std::string& argv0,
           const std::vector<std::string>& args);

// The folder of the running test program.
std::filesystem::path own_folder();

} // namespace windows_child
