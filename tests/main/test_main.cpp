// The main of every test program: gtest's, run inside the machine-wide locks
// its tests need (TESSARINE_MACHINE_LOCKS, comma-separated, set by
// tessarine_test), so that two test runs on one machine wait for each other
// instead of using the same queue, config.ini or pipe at once.
#include <cstdio>
#include <exception>
#include <string>

#include <gtest/gtest.h>

#include "machine_lock.h"

#ifndef TESSARINE_MACHINE_LOCKS
#define TESSARINE_MACHINE_LOCKS ""
#endif

namespace {

// In the order given; every program names them in one order.
void hold_locks(const std::string& names)
{
    std::size_t begin = 0;
    while (begin < names.size()) {
        std::size_t end = names.find(',', begin);
        if (end == std::string::npos)
            end = names.size();
        hold_machine_lock(names.substr(begin, end - begin));
        begin = end + 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests uses nothing machine-wide, and a death test's child
    // runs inside its parent's locks.
    if (!GTEST_FLAG_GET(list_tests) && GTEST_FLAG_GET(internal_run_death_test).empty()) {
        try {
            hold_locks(TESSARINE_MACHINE_LOCKS);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "machine-wide lock: %s\n", e.what());
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
