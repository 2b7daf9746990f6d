// What provreg prints, written out independently of the tool, for the
// command-line tables of both platforms.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace provreg_expected {

inline const std::string provider = "Valmorex Tessarine Marlox Key Storage Provider";

inline std::string usage(const std::string& program)
{
    return "usage:\n" + program + " reg   -   register the CNG Key Storage Provider \"" + provider +
           "\" (must run as administrator)\n" + program +
           " unreg - unregister the CNG Key Storage Provider \"" + provider +
           "\" (must run as administrator)\n" + program +
           " enum  - list all registered CNG providers\n" + program +
           " help  - show this help message\n";
}

inline const std::string one_argument_error = "error | expected exactly one argument\n";

inline std::string unrecognized(const std::string& arg)
{
    return "error | unrecognized argument \"" + arg + "\"\n";
}

// One run of provreg: its arguments and exactly what it must answer.
struct cli_case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;

    friend void PrintTo(const cli_case& c, std::ostream* os) { *os << c.name; }
};

// The rows that only read the command line, alike on every platform; each
// table adds those that reach the provider store.
inline std::vector<cli_case> command_line_cases()
{
    return {
        {"no_argument", {}, 1, usage("provreg"), one_argument_error},
        {"two_arguments", {"reg", "unreg"}, 1, usage("provreg"), one_argument_error},
        {"three_arguments", {"help", "help", "help"}, 1, usage("provreg"), one_argument_error},
        {"other_case", {"Help"}, 1, usage("provreg"), unrecognized("Help")},
        {"trailing_space", {"reg "}, 1, usage("provreg"), unrecognized("reg ")},
        {"empty", {""}, 1, usage("provreg"), unrecognized("")},
        {"prefix", {"re"}, 1, usage("provreg"), unrecognized("re")},
        {"quote_inside", {"re\"g"}, 1, usage("provreg"), unrecognized("re\"g")},
        {"help", {"help"}, 0, usage("provreg"), ""},
    };
}

// command_line_cases() followed by a table's own rows.
inline std::vector<cli_case> cli_table(std::vector<cli_case> own)
{
    std::vector<cli_case> rows = command_line_cases();
    for (auto& row : own)
        rows.push_back(std::move(row));
    return rows;
}

} // namespace provreg_expected
