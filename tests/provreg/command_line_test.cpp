// What the command line does where a child process cannot easily reach.
#include <sstream>

#include <gtest/gtest.h>

#include "command_line.h"

namespace {

TEST(provreg_command_line, without_any_argv_uses_its_own_name)
{
    // execve lets a caller pass an empty argv; there is no argv[0] to cut.
    const char* argv[] = {nullptr};
    std::ostringstream out, err;
    EXPECT_EQ(provreg::run(0, argv, out, err), 1);
    EXPECT_EQ(err.str(), "error | expected exactly one argument\n");
    EXPECT_TRUE(out.str().starts_with("usage:\nprovreg reg   -   register"));
    EXPECT_TRUE(out.str().ends_with("\nprovreg help  - show this help message\n"));
}

} // namespace
