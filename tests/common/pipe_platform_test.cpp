// Opening the pipe on this platform: how each failure of connecting to the
// socket maps to what the client reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "platform/pipe_socket_posix.h"
#include "stand_in_server.h"
#include "test_env.h"

namespace {

using platform::pipe_open_error;

// One row of the failure table. path builds the address to connect to from the test's own
// temporary directory, and status and error are what open_pipe must report for it. The captureless
// lambdas in the rows convert to this plain function pointer.
struct open_case {
    const char* label;
    std::string (*path)(const std::filesystem::path& dir); // where to connect
    pipe_open_error status;
    int error;
};

std::ostream& operator<<(std::ostream& os, const open_case& c)
{
    return os << c.label;
}

class open_pipe_failure : public testing::TestWithParam<open_case> {};

// Each run builds the same directory: a plain file named "file", and a socket file named "stale"
// with nothing listening on it. The row then picks which of these, or which missing name, to
// connect to.
TEST_P(open_pipe_failure, maps_the_system_error)
{
    testenv::temp_dir dir;
    std::ofstream(dir.path() / "file").put('x');
    {
        // A socket file left behind by a server that is gone.
        boost::asio::io_context io;
        // The acceptor is opened and bound but never listens. It is destroyed at the closing
        // brace, which closes the socket and leaves its file on disk, so the no_listener row is
        // refused.
        boost::asio::local::stream_protocol::acceptor stale(io);
        stale.open();
        stale.bind((dir.path() / "stale").string());
    }
    const auto r = platform::open_pipe(GetParam().path(dir.path()), platform::current_user_id());
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.error.value(), GetParam().error) << r.error.message();
    // On every failure open_pipe reports no descriptor, whatever the status.
    EXPECT_EQ(r.fd, -1);
}

// ENOTDIR and ECONNREFUSED still count as file_not_found, while a name longer than a Unix socket
// address can hold is other. Example: the directory plus 120 characters of 'p'.
INSTANTIATE_TEST_SUITE_P(
    paths, open_pipe_failure,
    testing::Values(
        open_case{"missing", [](const auto& d) { return (d / "missing").string(); },
                  pipe_open_error::file_not_found, ENOENT},
        open_case{"missing_directory", [](const auto& d) { return (d / "none" / "pipe").string(); },
                  pipe_open_error::file_not_found, ENOENT},
        open_case{"below_a_file", [](const auto& d) { return (d / "file" / "pipe").string(); },
                  pipe_open_error::file_not_found, ENOTDIR},
        open_case{"no_listener", [](const auto& d) { return (d / "stale").string(); },
                  pipe_open_error::file_not_found, ECONNREFUSED},
        open_case{"not_a_socket", [](const auto& d) { return (d / "file").string(); },
                  pipe_open_error::file_not_found, ECONNREFUSED},
        open_case{"too_long", [](const auto& d) { return (d / std::string(120, 'p')).string(); },
                  pipe_open_error::other, ENAMETOOLONG}),
    [](const auto& info) { return std::string(info.param.label); });

// close_descriptor is expected to return false, meaning it reported no error on closing the
// connected descriptor.
TEST(open_pipe, connects_to_a_listener_of_the_same_user)
{
    testenv::temp_dir dir;
    standin::local_server server(dir.path(), 1);
    const auto r = platform::open_pipe(server.socket_path().string(), platform::current_user_id());
    ASSERT_EQ(r.status, pipe_open_error::none);
    EXPECT_GE(r.fd, 0);
    EXPECT_FALSE(platform::close_descriptor(r.fd));
}

// Passing the current user id plus one as the expected owner makes the real listener look like
// another user's. wait_served(1) lets the server finish with the connection, so the empty last
// request shows that open_pipe wrote nothing before it refused.
TEST(open_pipe, a_peer_of_another_user_is_refused_before_anything_is_written)
{
    testenv::temp_dir dir;
    standin::local_server server(dir.path(), 1);
    const auto r =
        platform::open_pipe(server.socket_path().string(), platform::current_user_id() + 1);
    EXPECT_EQ(r.status, pipe_open_error::other);
    EXPECT_EQ(r.error.value(), EACCES);
    EXPECT_EQ(r.fd, -1);
    server.wait_served(1);
    EXPECT_TRUE(server.last_request_bytes().empty());
}

// With every listen slot held the connect fails with EAGAIN, reported as pipe_busy. Once the slots
// are released the same call succeeds, so busy is a passing state, not a failure of the path.
TEST(open_pipe, a_full_listen_queue_is_busy)
{
    testenv::temp_dir dir;
    standin::local_server server(dir.path(), 1);
    server.hold_all_slots(true);
    const auto r = platform::open_pipe(server.socket_path().string(), platform::current_user_id());
    EXPECT_EQ(r.status, pipe_open_error::pipe_busy);
    EXPECT_EQ(r.error.value(), EAGAIN);
    server.hold_all_slots(false);
    const auto again =
        platform::open_pipe(server.socket_path().string(), platform::current_user_id());
    ASSERT_EQ(again.status, pipe_open_error::none);
    platform::close_descriptor(again.fd);
}

// Only an absolute XDG_RUNTIME_DIR is used. A relative or unset one falls back to /tmp/tessarine-
// followed by the user id, e.g. /tmp/tessarine-1000 for user 1000.
TEST(pipe_namespace, is_the_runtime_directory_when_absolute)
{
    {
        testenv::scoped_env xdg("XDG_RUNTIME_DIR", "/run/user/test");
        EXPECT_EQ(platform::pipe_namespace(), "/run/user/test");
    }
    const std::string fallback = "/tmp/tessarine-" + std::to_string(platform::current_user_id());
    {
        testenv::scoped_env xdg("XDG_RUNTIME_DIR", "relative/dir");
        EXPECT_EQ(platform::pipe_namespace(), fallback);
    }
    {
        testenv::scoped_env xdg("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_EQ(platform::pipe_namespace(), fallback);
    }
}

} // namespace
