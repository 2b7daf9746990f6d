// The pipe client's diagnostic lines, read back from the log queue: who logs
// a failed exchange, and how often.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "ipc_client.h"
#include "log_collector.h"
#include "logger_client.h"
#include "pipe_env.h"
#include "platform/kernel_listener.h"
#include "platform/pipe_folder.h"
#include "stand_in_server.h"
#include "test_env.h"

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

platform::kernel_listener_seen table_unreadable(const std::string&)
{
    throw platform::kernel_table_unreadable(EPERM, std::system_category(),
                                            "socket(AF_NETLINK, NETLINK_SOCK_DIAG)");
}

// Once in the process, however often the slot list is refreshed: an
// application polling it would fill its log.
TEST_F(pipe_client_lines, a_kernel_table_that_cannot_be_read_is_logged_once_in_the_process)
{
    {
        // A socket file whose listener is gone: the refused connection decides.
        boost::asio::io_context io;
        boost::asio::local::stream_protocol::acceptor stale(io);
        stale.open();
        stale.bind(ipc::pipe_name());
        stale.listen();
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(ipc::is_server_running(ipc::pipe_name(), table_unreadable));
    std::filesystem::remove(ipc::pipe_name());
    {
        standin::local_server server(runtime_dir());
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(ipc::is_server_running(ipc::pipe_name(), table_unreadable));
    }
    // No other test of this program makes the table unreadable.
    EXPECT_THAT(lines(),
                ElementsAre("ipc_client (N) is_server_running | exception | what(): "
                            "socket(AF_NETLINK, NETLINK_SOCK_DIAG): Operation not permitted\n"));
}

TEST_F(pipe_client_lines, the_presence_test_writes_nothing_when_it_can_tell)
{
    EXPECT_FALSE(ipc::is_server_running(ipc::pipe_name(), table_unreadable))
        << "nothing listed: the table is not asked";
    {
        standin::local_server server(runtime_dir());
        EXPECT_TRUE(ipc::is_server_running());
    }
    EXPECT_FALSE(ipc::is_server_running());
    EXPECT_THAT(lines(), ElementsAre());
}

// --- the fallback pipe folder -------------------------------------------------
// /tmp/tessarine-<uid>, the pipe namespace without $XDG_RUNTIME_DIR, is one
// folder for the whole machine: only the tests of programs that hold the log
// queue's lock touch it, so they never meet there.

namespace fs = std::filesystem;

const fs::path fallback_folder = platform::fallback_pipe_folder();
const std::string fallback_pipe = (fallback_folder / standin::pipe_file_name).string();

// Removes whatever stands at the fallback folder's place, now and at the end.
struct fallback_folder_cleared {
    fallback_folder_cleared() { fs::remove_all(fallback_folder); }
    ~fallback_folder_cleared() { fs::remove_all(fallback_folder); }
};

// A listener of ours bound at path, as long as it lives.
struct listener_at {
    explicit listener_at(const fs::path& path) : acceptor(io)
    {
        acceptor.open();
        acceptor.bind(path.string());
        acceptor.listen();
    }
    boost::asio::io_context io;
    boost::asio::local::stream_protocol::acceptor acceptor;
};

void make_folder(const fs::path& p, fs::perms mode)
{
    fs::create_directory(p);
    fs::permissions(p, mode, fs::perm_options::replace);
}

struct fallback_case {
    const char* label;
    // Arranges the fallback folder with a live listener of ours in it where
    // it can hold one; returns what keeps it alive.
    std::function<std::shared_ptr<void>(const fs::path& elsewhere)> arrange;
    const char* why; // the end of the refusal line
    bool needs_root = false;
};

std::ostream& operator<<(std::ostream& os, const fallback_case& c)
{
    return os << c.label;
}

const fallback_case fallback_cases[] = {
    {"open_to_others",
     [](const fs::path&) -> std::shared_ptr<void> {
         make_folder(fallback_folder, fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
         return std::make_shared<listener_at>(fallback_pipe);
     },
     "it is open to others (mode 0755)"},
    {"a_link_to_a_folder_of_ours",
     [](const fs::path& elsewhere) -> std::shared_ptr<void> {
         make_folder(elsewhere / "real", fs::perms::owner_all);
         fs::create_directory_symlink(elsewhere / "real", fallback_folder);
         return std::make_shared<listener_at>(elsewhere / "real" / standin::pipe_file_name);
     },
     "it is a symbolic link"},
    {"a_plain_file",
     [](const fs::path&) -> std::shared_ptr<void> {
         std::ofstream(fallback_folder).put('x');
         return nullptr;
     },
     "it is not a folder"},
    // Made first by another user, who lets us in: our own server listening
    // there does not count, nor would theirs.
    {"another_users",
     [](const fs::path&) -> std::shared_ptr<void> {
         make_folder(fallback_folder, fs::perms::owner_all);
         auto listener = std::make_shared<listener_at>(fallback_pipe);
         fs::path folder = fallback_folder;
         if (::chown(folder.c_str(), 65534, 65534) != 0)
             throw std::system_error(errno, std::system_category(), "chown");
         return listener;
     },
     "it belongs to uid 65534", true},
};

class fallback_folder_lines : public pipe_client_lines,
                              public testing::WithParamInterface<fallback_case> {};

TEST_P(fallback_folder_lines, a_folder_not_safely_ours_finds_no_pipe_and_says_why)
{
    if (GetParam().needs_root && ::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    const fallback_folder_cleared cleared;
    testenv::temp_dir elsewhere;
    const auto keep = GetParam().arrange(elsewhere.path());
    EXPECT_FALSE(ipc::is_server_running(fallback_pipe, platform::kernel_listener));
    EXPECT_THAT(lines(),
                ElementsAre("ipc_client (N) is_server_running | pipe folder " +
                            fallback_folder.string() + " not used: " + GetParam().why + "\n"));
}

INSTANTIATE_TEST_SUITE_P(folders, fallback_folder_lines, testing::ValuesIn(fallback_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(pipe_client_lines, a_fallback_folder_the_server_made_holds_the_pipe)
{
    const fallback_folder_cleared cleared;
    // The stand-in local server makes the folder, for its user alone.
    standin::local_server server(fallback_folder, 1);
    EXPECT_EQ(fs::status(fallback_folder).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(ipc::is_server_running(fallback_pipe, platform::kernel_listener));
    EXPECT_THAT(lines(), ElementsAre());
}

// connect finds no pipe in such a folder either, even with a server of ours
// listening there. In a child that computes the pipe's name without
// $XDG_RUNTIME_DIR; logging stays off there.
TEST(fallback_folder, connect_finds_no_pipe_in_a_folder_open_to_others)
{
    const fallback_folder_cleared cleared;
    make_folder(fallback_folder, fs::perms::all);
    const listener_at server(fallback_pipe);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("XDG_RUNTIME_DIR");
        if (ipc::pipe_name() != fallback_pipe)
            ::_exit(77);
        ipc::stream s;
        s.exceptions(std::ios::failbit | std::ios::badbit);
        try {
            ipc::connect(s);
            ::_exit(1);
        } catch (const ipc::exception& e) {
            ::_exit(e.code() == ipc::error_code::pipe_not_found ? 0 : 2);
        } catch (...) {
            ::_exit(3);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "the pipe's name was computed before (run this test alone)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: connected, 2: another error code, 3: another error";
}

} // namespace
