// What provreg prints, written out independently of the tool, for the
// command-line tables of both platforms.
#pragma once

#include <string>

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

} // namespace provreg_expected
