// The logging client across fork: a child logs under its own process id, a
// fork never waits on the client's own fork steps, and a child that drops
// its logger (as at its exit) leaves the queue to the processes that hold
// it. Linux only.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "forked_children.h"
#include "log_collector.h"
#include "logger_client.h"

namespace {

using namespace std::chrono_literals;

constexpr auto child_deadline = 30s;

// The child's process id, handed back as text.
forktest::child_report pid_report()
{
    const std::string pid = std::to_string(::getpid());
    return {0, {pid.begin(), pid.end()}};
}

unsigned long child_pid(const forktest::child_outcome& o)
{
    return std::stoul(std::string(o.bytes.begin(), o.bytes.end()));
}

std::size_t records_with(const std::vector<std::string>& records, const std::string& text)
{
    std::size_t n = 0;
    for (const auto& r : records)
        n += r.find(text) != std::string::npos;
    return n;
}

class logging_fork : public testing::Test {
protected:
    void TearDown() override { ::logging::global_logger().reset(); }

    log_collector collector;
};

// Made three times over in one process, as tests and reloads do: the fork
// steps are there once, and the child's record carries the child's id.
TEST_F(logging_fork, a_child_logs_under_its_own_process_id)
{
    for (int i = 0; i < 3; ++i) {
        ::logging::global_logger().reset();
        ::logging::initialize("pkcs11", true);
        ASSERT_TRUE(::logging::global_logger());
    }
    const auto child = forktest::run_forked(
        [] {
            TESSARINE_LOG("from the child");
            return pid_report();
        },
        child_deadline);
    ASSERT_TRUE(child.succeeded()) << child.describe();

    const auto records = collector.drain();
    ASSERT_EQ(records_with(records, "from the child"), 1u);
    const std::string child_field = log_collector::process_id_field(child_pid(child));
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&](const std::string& r) {
                                return log_collector::process_id_of(r) == child_field;
                            }),
              1)
        << "the child's record under the child's process id";
}

// The queue counts its open handles and goes with the last; a child's copy
// of its parent's handle was never counted.
TEST_F(logging_fork, a_child_that_drops_its_logger_leaves_the_queue_to_its_holders)
{
    ::logging::initialize("pkcs11", true);
    for (int i = 0; i < 3; ++i) {
        const auto child = forktest::run_forked(
            [] {
                TESSARINE_LOG("child ends");
                ::logging::global_logger().reset();
                return pid_report();
            },
            child_deadline);
        ASSERT_TRUE(child.succeeded()) << child.describe();
    }
    TESSARINE_LOG("the parent goes on");
    // The parent's handle and the collector's are the holders: the parent's
    // close leaves the collector's queue as it was.
    ::logging::global_logger().reset();
    std::vector<std::string> records;
    ASSERT_NO_THROW(records = collector.drain());
    EXPECT_EQ(records_with(records, "child ends"), 3u);
    EXPECT_EQ(records_with(records, "the parent goes on"), 1u);
}

} // namespace
