// The pipe client's diagnostic lines, read back from the log queue: who logs
// a failed exchange, and how often.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "ipc_client.h"
#include "log_collector.h"
#include "logger_client.h"
#include "pipe_env.h"
#include "stand_in_server.h"

namespace {

const auto* const environment = testing::AddGlobalTestEnvironment(new pipe_namespace_environment);

using testing::ElementsAre;
using testing::StartsWith;

class pipe_client_lines : public testing::Test {
protected:
    pipe_client_lines()
    {
        s.exceptions(std::ios::failbit | std::ios::badbit);
        logging::initialize("cngksp", true);
    }
    ~pipe_client_lines() override { logging::global_logger().reset(); }

    // The lines so far, without line numbers.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        for (const auto& l : collector.lines())
            out.push_back(log_collector::without_line_number(l));
        return out;
    }

    log_collector collector;
    ipc::stream s;
};

const std::string connect_call = "ipc_client (N) connect | call\n";
const std::string disconnect_call = "ipc_client (N) disconnect | call\n";

TEST_F(pipe_client_lines, a_missing_pipe_is_logged_only_by_connect)
{
    EXPECT_THROW(get_certificates(s), ipc::exception);
    EXPECT_THAT(lines(), ElementsAre(connect_call));
}

TEST_F(pipe_client_lines, a_good_exchange_logs_connect_and_disconnect)
{
    standin::local_server server(runtime_dir(), 1);
    get_certificates(s);
    EXPECT_THAT(lines(), ElementsAre(connect_call, disconnect_call));
}

TEST_F(pipe_client_lines, an_error_answer_is_no_failure_of_the_exchange)
{
    standin::local_server server(runtime_dir(), 1);
    server.answer_error(6, "denied");
    EXPECT_THROW(get_signature(s, ipc::mechanism_pkcs1_v15{}, {}), ipc::exception);
    EXPECT_THAT(lines(), ElementsAre(connect_call, disconnect_call));
}

TEST_F(pipe_client_lines, a_failed_read_is_logged_once_by_the_exchange)
{
    standin::local_server server(runtime_dir(), 1);
    server.read_and_close();
    EXPECT_THROW(get_certificates(s), std::exception);
    EXPECT_THAT(lines(),
                ElementsAre(connect_call,
                            "ipc_client (N) exchange | exception | what(): input stream error\n",
                            disconnect_call));
}

TEST_F(pipe_client_lines, a_failed_write_is_logged_once_by_the_exchange)
{
    standin::local_server server(runtime_dir(), 1);
    server.close_without_reading();
    EXPECT_THROW(get_signature(s, ipc::mechanism_pkcs1_v15{}, std::vector<std::byte>(1 << 20)),
                 std::exception);
    const auto got = lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], connect_call);
    EXPECT_THAT(got[1], StartsWith("ipc_client (N) exchange | exception | what(): write: "));
    EXPECT_EQ(got[2], disconnect_call);
}

TEST_F(pipe_client_lines, disconnect_of_a_closed_stream_logs_only_its_call)
{
    disconnect(s);
    EXPECT_THAT(lines(), ElementsAre(disconnect_call));
}

TEST_F(pipe_client_lines, an_unlistable_namespace_is_logged_by_the_presence_test)
{
    const auto saved = runtime_dir().string() + ".saved";
    std::filesystem::rename(runtime_dir(), saved);
    EXPECT_FALSE(ipc::is_server_running());
    std::filesystem::rename(saved, runtime_dir());
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_THAT(got[0], StartsWith("ipc_client (N) is_server_running | exception | what(): "));
    EXPECT_THAT(got[0], testing::HasSubstr("directory_iterator::directory_iterator"));
}

bool table_unreadable(const std::string&)
{
    throw std::system_error(EPERM, std::system_category(), "socket(AF_NETLINK, NETLINK_SOCK_DIAG)");
}

TEST_F(pipe_client_lines, a_kernel_table_that_cannot_be_read_is_logged_once_and_the_listing_decides)
{
    {
        // A socket file whose listener is gone.
        boost::asio::io_context io;
        boost::asio::local::stream_protocol::acceptor stale(io);
        stale.open();
        stale.bind(ipc::pipe_name());
        stale.listen();
    }
    EXPECT_TRUE(ipc::is_server_running(table_unreadable));
    std::filesystem::remove(ipc::pipe_name());
    EXPECT_THAT(lines(),
                ElementsAre("ipc_client (N) is_server_running | exception | what(): "
                            "socket(AF_NETLINK, NETLINK_SOCK_DIAG): Operation not permitted\n"));
}

TEST_F(pipe_client_lines, the_presence_test_writes_nothing_when_it_can_tell)
{
    EXPECT_FALSE(ipc::is_server_running(table_unreadable))
        << "nothing listed: the table is not asked";
    {
        standin::local_server server(runtime_dir());
        EXPECT_TRUE(ipc::is_server_running());
    }
    EXPECT_FALSE(ipc::is_server_running());
    EXPECT_THAT(lines(), ElementsAre());
}

} // namespace
