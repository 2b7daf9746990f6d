// The frame of the exported entry points ends every exception at the
// boundary with the status the library's rule gives, and runs the body only
// after its argument lines. The lines themselves are read by the libraries'
// log-line tests.
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry_frame.h"

namespace {

enum class thrower { none, arguments, body };

struct frame_case {
    const char* name;
    thrower where;
    bool out_of_memory;
    int status;
    std::vector<std::string> steps;
};

class entry_frame : public testing::TestWithParam<frame_case> {};

TEST_P(entry_frame, ends_every_exception_at_the_boundary)
{
    const frame_case& c = GetParam();
    std::vector<std::string> steps;
    auto raise = [&] {
        if (c.out_of_memory)
            throw std::bad_alloc();
        throw std::runtime_error("broken");
    };
    // The library's rule: a failure may look at the exception it ends.
    auto failure = [&]() noexcept {
        steps.push_back("failure");
        try {
            throw;
        } catch (const std::bad_alloc&) {
            return 2;
        } catch (...) {
            return 3;
        }
    };
    const int status = entry::frame<int>(
        ENTRY_ORIGIN,
        [&] {
            steps.push_back("arguments");
            if (c.where == thrower::arguments)
                raise();
        },
        [&]() -> int {
            steps.push_back("body");
            if (c.where == thrower::body)
                raise();
            return 7;
        },
        failure);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(steps, c.steps);
}

INSTANTIATE_TEST_SUITE_P(
    cases, entry_frame,
    testing::Values(
        frame_case{"no_exception", thrower::none, false, 7, {"arguments", "body"}},
        frame_case{
            "arguments_out_of_memory", thrower::arguments, true, 2, {"arguments", "failure"}},
        frame_case{"arguments_other", thrower::arguments, false, 3, {"arguments", "failure"}},
        frame_case{"body_out_of_memory", thrower::body, true, 2, {"arguments", "body", "failure"}},
        frame_case{"body_other", thrower::body, false, 3, {"arguments", "body", "failure"}}),
    [](const testing::TestParamInfo<frame_case>& info) { return std::string(info.param.name); });

TEST(entry_frame_unsupported, answers_its_status)
{
    EXPECT_EQ(entry::unsupported(ENTRY_ORIGIN, -2146893783), -2146893783);
    EXPECT_EQ(entry::unsupported(ENTRY_ORIGIN, 0x54UL), 0x54UL);
}

} // namespace
