// The main of every test program: gtest's, run inside the machine-wide locks
// its tests need (TESSARINE_MACHINE_LOCKS, comma-separated, set by
// tessarine_test), so that two test runs on one machine wait for each other
// instead of using the same queue, config.ini or pipe at once.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine_lock.h"

#ifndef TESSARINE_MACHINE_LOCKS
#define TESSARINE_MACHINE_LOCKS ""
#endif

namespace {

// In the order given; every program names them in one order.
std::vector<std::unique_ptr<machine_lock>> take_locks(const std::string& names)
{
    std::vector<std::unique_ptr<machine_lock>> locks;
    std::size_t begin = 0;
    while (begin < names.size()) {
        std::size_t end = names.find(',', begin);
        if (end == std::string::npos)
            end = names.size();
        locks.push_back(std::make_unique<machine_lock>(names.substr(begin, end - begin)));
        begin = end + 1;
    }
    return locks;
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    std::vector<std::unique_ptr<machine_lock>> locks;
    // Listing the tests uses nothing machine-wide, and a death test's child
    // runs inside its parent's locks.
    if (!GTEST_FLAG_GET(list_tests) && GTEST_FLAG_GET(internal_run_death_test).empty()) {
        try {
            locks = take_locks(TESSARINE_MACHINE_LOCKS);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "machine-wide lock: %s\n", e.what());
            return 1;
        }
    }
    return RUN_ALL_TESTS();
}
