// The tool's command line: one command, its messages and its exit code.
#pragma once

#include <ostream>

namespace provreg {

// argv as main receives it; returns the exit code.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace provreg
