/*
 * Tests the logging client's path from initialize into the shared queue that a log_collector reads
 * back. The tests cover the decorated record layout, the filter on the name and decorate
 * attributes, a full queue, an oversized record, a missing queue, disabled logging and concurrent
 * writers, plus the source_file_name and pointer_text helpers. Most tests make the collector
 * before initialize so the queue exists when the client opens it. TearDown resets the global
 * logger, so each test's initialize starts from no logger.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/log/attributes/constant.hpp>
#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include "log_collector.h"
#include "logger_client.h"
#include "platform/process.h"

namespace {

// The process name field: the executable's file name as the logging library
// takes it, which keeps the extension on Windows.
#ifdef _WIN32
#define PROCESS_NAME_PATTERN "logging_test\\.exe"
#else
#define PROCESS_NAME_PATTERN "logging_test"
#endif

// Formats an id as "0x" and eight lowercase hex digits, as the decoration prints it; 255 gives
// "0x000000ff".
std::string hex_id(std::uint32_t id)
{
    // Two prefix characters, eight digits and the terminator fill the eleven bytes exactly.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(id));
    return text;
}

// Counts how often it is formatted.
struct counted_piece {
    // Shared with the test, which reads it afterwards: any nonzero value means the record's
    // arguments were formatted.
    std::atomic<int>* count;
};
std::ostream& operator<<(std::ostream& os, const counted_piece& p)
{
    ++*p.count;
    return os << "piece";
}

class logging : public testing::Test {
protected:
    // Closing the client's queue handle here keeps each test's initialize from finding a logger
    // left over from the test before.
    void TearDown() override { ::logging::global_logger().reset(); }

    // A record from a source of the test's own, carrying only the given
    // attributes besides the logger's global ones.
    static void write_foreign(const std::string& name,
                              std::optional<boost::log::attribute> decorate)
    {
        // A plain Boost.Log source, not TESSARINE_LOG, so the sink's filter and formatter see only
        // name, the optional decorate and the global attributes.
        boost::log::sources::logger source;
        source.add_attribute("name", boost::log::attributes::constant<std::string>(name));
        if (decorate)
            source.add_attribute("decorate", *decorate);
        // The text carries its own newline because a bare record reaches the queue exactly as
        // written.
        BOOST_LOG(source) << "foreign\n";
    }
};

TEST_F(logging, decorated_record_reaches_the_queue)
{
    log_collector collector;
    ::logging::initialize("cngksp", true);
    ASSERT_TRUE(::logging::global_logger());

    // LOG_CALL sits on the next line; the exception record is one line further, hence line + 1
    // below.
    const int line = __LINE__ + 1;
    LOG_CALL();
    LOG_EXCEPTION("multi\nline");

    const auto records = collector.drain();
    ASSERT_EQ(records.size(), 2u);
    // The "|" separators are escaped because this text becomes part of a regular expression.
    const std::string ids =
        hex_id(platform::current_process_id()) + " \\| " + hex_id(platform::current_thread_id());
    // Name, date and time to the second, process name, both ids, then the message body captured
    // with [\s\S]* so that newlines match.
    const std::regex decorated(
        "cngksp \\| [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\| " PROCESS_NAME_PATTERN
        " \\| " +
        ids + " \\| ([\\s\\S]*)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(records[0], match, decorated)) << records[0];
    // The body names the source file's base name, the line, the enclosing function and the record
    // kind.
    EXPECT_EQ(match[1], "logging_test (" + std::to_string(line) + ") TestBody | call\n");
    // A multi-line what() arrives as one record with its inner newline intact.
    EXPECT_EQ(log_collector::strip_decoration(records[1]),
              "logging_test (" + std::to_string(line + 1) +
                  ") TestBody | exception | what(): multi\nline\n");
}

TEST_F(logging, undecorated_records_are_sent_bare)
{
    log_collector collector;
    ::logging::initialize("pkcs11", true);

    // No decorate attribute, decorate false, and even an int decorate of 1 all give the bare text,
    // so only a bool true decorates.
    write_foreign("pkcs11", std::nullopt);
    write_foreign("pkcs11", boost::log::attributes::constant<bool>(false));
    write_foreign("pkcs11", boost::log::attributes::constant<int>(1));
    EXPECT_EQ(collector.drain(), (std::vector<std::string>{"foreign\n", "foreign\n", "foreign\n"}));
}

TEST_F(logging, filter_takes_only_the_loggers_own_name)
{
    log_collector collector;
    ::logging::initialize("pkcs11", true);

    // The name must match exactly: different case, another logger's name and a prefix are all
    // filtered out.
    write_foreign("PKCS11", boost::log::attributes::constant<bool>(true));
    write_foreign("cngksp", boost::log::attributes::constant<bool>(true));
    write_foreign("pkcs1", boost::log::attributes::constant<bool>(true));
    EXPECT_TRUE(collector.drain().empty());
}

TEST_F(logging, full_queue_drops_silently_and_recovers)
{
    // A queue too small for twenty records, so some sends meet a full queue.
    log_collector collector(4, 256);
    ::logging::initialize("cngksp", true);

    testing::internal::CaptureStderr();
    for (int i = 0; i < 20; ++i)
        TESSARINE_LOG("record ", i);
    // Dropping on a full queue writes nothing to standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const auto first = collector.lines();
    ASSERT_FALSE(first.empty());
    // What arrives is the earliest records, starting with record 0; the later ones are the ones
    // dropped.
    EXPECT_LT(first.size(), 20u);
    EXPECT_NE(first.front().find("| record 0\n"), std::string::npos);

    // lines() emptied the queue, so sending works again without reinitializing.
    TESSARINE_LOG("after drain");
    const auto later = collector.lines();
    ASSERT_EQ(later.size(), 1u);
    EXPECT_NE(later[0].find("| after drain\n"), std::string::npos);
}

TEST_F(logging, oversized_record_is_reported_and_later_ones_arrive)
{
    // Blocks too small for the 1000-character record below.
    log_collector collector(4, 64);
    ::logging::initialize("cngksp", true);

    testing::internal::CaptureStderr();
    TESSARINE_LOG(std::string(1000, 'x'));
    const std::string err = testing::internal::GetCapturedStderr();
    // The send failure is caught inside the logger and reported once on standard error; the logger
    // stays in place.
    EXPECT_TRUE(std::regex_match(
        err, std::regex(R"(logger_base \([0-9]+\) operator \(\) \| exception \| what\(\): .+\n)")))
        << err;

    TESSARINE_LOG("small");
    EXPECT_EQ(collector.lines().size(), 1u);
}

// Removing the queue first makes initialize's open fail.
TEST_F(logging, missing_queue_leaves_logging_off_for_good)
{
    boost::log::ipc::reliable_message_queue::remove(::logging::log_queue_name());
    testing::internal::CaptureStderr();
    ::logging::initialize("cngksp", true);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(
        err, std::regex(R"(logger_client \([0-9]+\) initialize \| exception \| what\(\): .+\n)")))
        << err;
    EXPECT_FALSE(::logging::global_logger());

    // The queue created now is never picked up: initialize does not retry.
    log_collector collector; // the server comes up too late
    TESSARINE_LOG("nobody hears this");
    EXPECT_TRUE(collector.drain().empty());
}

TEST_F(logging, disabled_logging_opens_nothing_and_formats_nothing)
{
    log_collector collector;
    testing::internal::CaptureStderr();
    ::logging::initialize("cngksp", false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(::logging::global_logger());

    std::atomic<int> formatted{0};
    TESSARINE_LOG(counted_piece{&formatted});
    // With no logger, TESSARINE_LOG never streams its arguments, so the counter stays at zero.
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(collector.drain().empty());
}

TEST_F(logging, records_of_several_threads_stay_whole)
{
    // Room for all 200 records, so none are dropped and the count below is exact.
    log_collector collector(1024, 256);
    ::logging::initialize("pkcs11", true);

    constexpr int threads = 4, per_thread = 50;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i)
                TESSARINE_LOG("thread ", t, " record ", i);
        });
    for (auto& w : writers)
        w.join();

    const auto records = collector.drain();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(threads * per_thread));
    // Each record must match a whole single record; text from two threads mixed into one record
    // fails the match. The function shows as operator() because the records come from the lambda.
    const std::regex whole(
        "pkcs11 \\| [^|]+ \\| " PROCESS_NAME_PATTERN " \\| 0x[0-9a-f]{8} \\| 0x[0-9a-f]{8} \\| "
        "logging_test \\([0-9]+\\) operator\\(\\) \\| thread [0-9] record [0-9]+\n");
    for (const auto& r : records)
        EXPECT_TRUE(std::regex_match(r, whole)) << r;
}

TEST(source_file_name, takes_the_base_name_without_extension)
{
    // Both separator kinds are handled, and the extension is dropped only where there is one.
    EXPECT_EQ(source_file_name("C:\\src\\dll_ksp\\ksp_main"), "ksp_main");
    EXPECT_EQ(source_file_name("/work/common/ipc_client.cpp"), "ipc_client");
    EXPECT_EQ(source_file_name("provider"), "provider");
    // A trailing separator leaves an empty name.
    EXPECT_EQ(source_file_name("dir\\"), "");
    EXPECT_EQ(source_file_name(""), "");
}

TEST(pointer_text, prints_like_percent_p)
{
    std::ostringstream os;
    os << pointer_text{nullptr} << ' ' << pointer_text{reinterpret_cast<void*>(0xabcdef)};
    // Sixteen zero-padded uppercase hex digits, with no "0x"; null prints sixteen zeros.
    EXPECT_EQ(os.str(), std::string(16, '0') + " 0000000000ABCDEF");
}

} // namespace
