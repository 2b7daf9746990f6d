/*
 * Reads the tool's single-argument command line. It dispatches reg, unreg and enum to the
 * registration functions and returns their exit codes. For help it prints usage and returns 0;
 * after any argument error it also prints usage and returns 1. Errors go to err, while usage and
 * listings go to out.
 */
#include "command_line.h"

#include <string>
#include <string_view>

#include "console.h"
#include "platform/folders.h"
#include "registration.h"

namespace provreg {

namespace {

// The program as it heads the command line, after its last path separator
// (a backslash on Windows, '/' here). A program started without any argv[0]
// shows under the tool's own name.
std::string program_name(int argc, const char* const* argv)
{
    if (argc < 1 || !argv[0])
        return "provreg";
    std::string_view path = argv[0];
    // For example, "/usr/bin/provreg" gives "provreg", and an argv[0] without a separator is kept
    // whole.
    const std::size_t slash = path.rfind(platform::path_separator);
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void write_usage(std::ostream& out, const std::string& program)
{
    const std::string quoted_provider = '"' + narrow(provider_name) + '"';
    write_line(out, "usage:");
    write_line(out, program + " reg   -   register the CNG Key Storage Provider " +
                        quoted_provider + " (must run as administrator)");
    write_line(out, program + " unreg - unregister the CNG Key Storage Provider " +
                        quoted_provider + " (must run as administrator)");
    write_line(out, program + " enum  - list all registered CNG providers");
    write_line(out, program + " help  - show this help message");
}

} // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    const std::string program = program_name(argc, argv);
    // argc counts argv[0], so one command means argc 2. No argument and several arguments both end
    // here with exit code 1.
    if (argc != 2) {
        write_line(err, "error | expected exactly one argument");
        write_usage(out, program);
        return 1;
    }
    const std::string_view command = argv[1];
    // Commands match case-sensitively and in full, so "REG" or "re" falls through to the
    // unrecognized branch.
    if (command == "reg")
        return register_provider(err);
    if (command == "unreg")
        return unregister_provider(err);
    if (command == "enum")
        return list_providers(out, err);
    if (command == "help") {
        write_usage(out, program);
        return 0;
    }
    write_line(err, "error | unrecognized argument \"" + std::string(command) + '"');
    write_usage(out, program);
    return 1;
}

} // namespace provreg
