// The presence test on this platform, for every kind of thing that can stand
// where the pipe's file is: the listing of the pipe namespace, the kernel's
// table of listening sockets, and the answer they give with the connection
// attempt that decides where the table shows nothing. Each case runs in a
// directory on the disk and in one on tmpfs, whose device numbers the kernel
// and stat encode alike only on the latter.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/generic/seq_packet_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "ipc_client.h"
#include "listener_process.h"
#include "platform/kernel_listener.h"
#include "platform/pipe_entry.h"
#include "stand_in_server.h"
#include "test_env.h"

namespace platform {

// For the failure messages.
std::ostream& operator<<(std::ostream& os, kernel_listener_seen k)
{
    switch (k) {
    case kernel_listener_seen::ours:
        return os << "ours";
    case kernel_listener_seen::another_user:
        return os << "another_user";
    case kernel_listener_seen::not_shown:
        return os << "not_shown";
    case kernel_listener_seen::no_socket_file:
        return os << "no_socket_file";
    }
    return os << "?";
}

} // namespace platform

namespace {

namespace fs = std::filesystem;
using acceptor = boost::asio::local::stream_protocol::acceptor;
using endpoint = boost::asio::local::stream_protocol::endpoint;
using seen = platform::kernel_listener_seen;

// The user of the rows where another user listens.
constexpr std::uint32_t nobody = 65534;

// Sockets of a scene: listening, or bound and closed again with the file
// left behind, as a killed server leaves it.
class scene {
public:
    explicit scene(fs::path dir) : dir_(std::move(dir)) { fs::create_directories(elsewhere()); }

    const fs::path& dir() const { return dir_; }
    fs::path pipe() const { return dir_ / standin::pipe_file_name; }
    fs::path elsewhere() const { return dir_ / "elsewhere"; }

    void listen_on(const fs::path& p)
    {
        auto& a = *listeners_.emplace_back(std::make_unique<acceptor>(io_));
        a.open();
        a.bind(endpoint(p.string()));
        a.listen();
    }

    void bind_only(const fs::path& p)
    {
        auto& a = *listeners_.emplace_back(std::make_unique<acceptor>(io_));
        a.open();
        a.bind(endpoint(p.string()));
    }

    void leave_behind(const fs::path& p)
    {
        acceptor a(io_);
        a.open();
        a.bind(endpoint(p.string()));
        a.listen();
    }

    // A listening socket of another kind than the pipe's (stream).
    void listen_seqpacket_on(const fs::path& p)
    {
        const boost::asio::generic::seq_packet_protocol::endpoint ep{endpoint(p.string())};
        auto& a = *seqpacket_.emplace_back(
            std::make_unique<
                boost::asio::basic_socket_acceptor<boost::asio::generic::seq_packet_protocol>>(
                io_));
        a.open(ep.protocol());
        a.bind(ep);
        a.listen();
    }

    // A listener held by a child process: in another network namespace, of
    // another user, or with its listen queue full.
    void listen_in_child(const fs::path& p, const testenv::listener_options& o)
    {
        if (o.user) // the other user binds in the namespace directory
            fs::permissions(dir_, fs::perms::all, fs::perm_options::replace);
        children_.push_back(std::make_unique<testenv::listener_process>(p, o));
    }

private:
    fs::path dir_;
    std::vector<std::unique_ptr<testenv::listener_process>> children_;
    boost::asio::io_context io_;
    std::vector<std::unique_ptr<acceptor>> listeners_;
    std::vector<std::unique_ptr<
        boost::asio::basic_socket_acceptor<boost::asio::generic::seq_packet_protocol>>>
        seqpacket_;
};

struct presence_case {
    const char* label;
    std::function<void(scene&)> arrange;
    bool listed;  // the listing has an entry named like the pipe
    seen kernel;  // what the kernel's table shows on that very file
    bool present; // the answer: a server of ours holds the pipe
    bool needs_root = false;
};

std::ostream& operator<<(std::ostream& os, const presence_case& c)
{
    return os << c.label;
}

testenv::listener_options in_another_network()
{
    testenv::listener_options o;
    o.own_network_namespace = true;
    return o;
}

testenv::listener_options as_nobody(bool in_another_network)
{
    testenv::listener_options o;
    o.own_network_namespace = in_another_network;
    o.user = nobody;
    return o;
}

// Listeners enough that the kernel's answer spans several datagrams.
constexpr int many = 300;

void listen_on_many_others(scene& s)
{
    for (int i = 0; i < many; ++i)
        s.listen_on(s.elsewhere() / ("other-" + std::to_string(i)));
}

const presence_case cases[] = {
    {"server_listening", [](scene& s) { s.listen_on(s.pipe()); }, true, seen::ours, true},
    {"nothing", [](scene&) {}, false, seen::no_socket_file, false},
    // Costs one refused connection.
    {"left_behind_by_a_dead_server", [](scene& s) { s.leave_behind(s.pipe()); }, true,
     seen::not_shown, false},
    {"restarted_on_the_same_path",
     [](scene& s) {
         s.leave_behind(s.pipe());
         fs::remove(s.pipe());
         s.listen_on(s.pipe());
     },
     true, seen::ours, true},
    {"bound_but_not_listening", [](scene& s) { s.bind_only(s.pipe()); }, true, seen::not_shown,
     false},
    {"left_behind_beside_a_live_server_on_another_name",
     [](scene& s) {
         s.leave_behind(s.pipe());
         s.listen_on(s.dir() / "t7hqm2xo9wrelu4dnc8fzb6yai3kpgs2");
     },
     true, seen::not_shown, false},
    // The live server's file was replaced: it still listens under the same
    // path name, but not on the file that is there now.
    {"a_listener_whose_file_was_replaced",
     [](scene& s) {
         s.listen_on(s.pipe());
         fs::remove(s.pipe());
         s.leave_behind(s.pipe());
     },
     true, seen::not_shown, false},
    {"plain_file", [](scene& s) { std::ofstream(s.pipe()).put('x'); }, true, seen::no_socket_file,
     false},
    {"directory", [](scene& s) { fs::create_directory(s.pipe()); }, true, seen::no_socket_file,
     false},
    {"symbolic_link_to_a_listener_elsewhere",
     [](scene& s) {
         s.listen_on(s.elsewhere() / "live");
         fs::create_symlink(s.elsewhere() / "live", s.pipe());
     },
     true, seen::no_socket_file, false},
    {"dangling_symbolic_link",
     [](scene& s) { fs::create_symlink(s.elsewhere() / "gone", s.pipe()); }, true,
     seen::no_socket_file, false},
    // The connection attempt fails with a protocol error: logged, absent.
    {"seqpacket_listener", [](scene& s) { s.listen_seqpacket_on(s.pipe()); }, true, seen::not_shown,
     false},
    {"name_in_other_case_listening",
     [](scene& s) { s.listen_on(s.dir() / "T7HQM2XO9WRELU4DNC8FZB6YAI3KPGS1"); }, false,
     seen::no_socket_file, false},
    {"server_listening_among_many",
     [](scene& s) {
         listen_on_many_others(s);
         s.listen_on(s.pipe());
     },
     true, seen::ours, true},
    {"server_listening_before_many",
     [](scene& s) {
         s.listen_on(s.pipe());
         listen_on_many_others(s);
     },
     true, seen::ours, true},
    {"left_behind_among_many",
     [](scene& s) {
         listen_on_many_others(s);
         s.leave_behind(s.pipe());
     },
     true, seen::not_shown, false},
    // A container or sandbox sharing the folder: the table of this network
    // namespace does not hold the server; the connection finds it.
    {"server_in_another_network_namespace",
     [](scene& s) { s.listen_in_child(s.pipe(), in_another_network()); }, true, seen::not_shown,
     true, true},
    // Every slot of its listen queue taken: a live server, as a busy pipe.
    {"busy_server_in_another_network_namespace",
     [](scene& s) {
         auto busy = in_another_network();
         busy.queue_full = true;
         s.listen_in_child(s.pipe(), busy);
     },
     true, seen::not_shown, true, true},
    // Not the local server, wherever it listens.
    {"another_users_listener", [](scene& s) { s.listen_in_child(s.pipe(), as_nobody(false)); },
     true, seen::another_user, false, true},
    {"another_users_listener_in_another_network_namespace",
     [](scene& s) { s.listen_in_child(s.pipe(), as_nobody(true)); }, true, seen::not_shown, false,
     true},
};

// Where the scene's directory is made.
enum class file_system { disk, tmpfs };

std::ostream& operator<<(std::ostream& os, file_system f)
{
    return os << (f == file_system::disk ? "disk" : "tmpfs");
}

std::unique_ptr<testenv::temp_dir> directory_on(file_system where)
{
    if (where == file_system::disk)
        return std::make_unique<testenv::temp_dir>();
    std::error_code ec;
    if (!fs::is_directory("/dev/shm", ec))
        return nullptr;
    const testenv::scoped_env tmpdir("TMPDIR", std::string("/dev/shm"));
    return std::make_unique<testenv::temp_dir>();
}

class pipe_presence_platform
    : public testing::TestWithParam<std::tuple<file_system, presence_case>> {};

TEST_P(pipe_presence_platform, listing_and_kernel_table_tell_the_case)
{
    const auto dir = directory_on(std::get<0>(GetParam()));
    if (!dir)
        GTEST_SKIP() << "no tmpfs at /dev/shm";
    const presence_case& c = std::get<1>(GetParam());
    if (c.needs_root && !testenv::running_as_root())
        GTEST_SKIP() << "switching users and making network namespaces needs root";
    scene s(dir->path());
    c.arrange(s);
    const std::string pipe = s.pipe().string();
    EXPECT_EQ(platform::pipe_entry_listed(pipe), c.listed);
    EXPECT_EQ(platform::kernel_listener(pipe), c.kernel);
    EXPECT_EQ(ipc::is_server_running(pipe, platform::kernel_listener), c.present);
}

INSTANTIATE_TEST_SUITE_P(cases, pipe_presence_platform,
                         testing::Combine(testing::Values(file_system::disk, file_system::tmpfs),
                                          testing::ValuesIn(cases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == file_system::disk
                                                    ? "disk_"
                                                    : "tmpfs_") +
                                    std::get<1>(info.param).label;
                         });

TEST(pipe_presence_platform_errors, an_unlistable_namespace_raises_the_listings_error)
{
    testenv::temp_dir dir;
    const auto missing = dir.path() / "missing" / standin::pipe_file_name;
    try {
        platform::pipe_entry_listed(missing.string());
        FAIL() << "no exception";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("directory_iterator::directory_iterator"),
                  std::string::npos)
            << e.what();
    }
}

TEST(pipe_presence_platform_errors, a_file_whose_status_cannot_be_read_raises)
{
    // Not "no listener": the answer is unknown, and the caller decides.
    testenv::temp_dir dir;
    EXPECT_THROW(platform::kernel_listener((dir.path() / std::string(5000, 'p')).string()),
                 std::system_error);
    // A missing file or directory on the way is simply no socket file.
    EXPECT_EQ(platform::kernel_listener((dir.path() / "none" / "pipe").string()),
              seen::no_socket_file);
}

// One process closes and binds again thousands of listeners while the
// presence is refreshed: sockets leaving the kernel's hash buckets during a
// dump can hide the server from it, but never make it absent.
TEST(pipe_presence_platform_churn, a_live_server_is_never_absent_while_other_listeners_churn)
{
    constexpr int churning = 3000;
    constexpr int refreshes = 1500;
    testenv::temp_dir dir;
    scene s(dir.path());
    s.listen_on(s.pipe());
    testenv::churning_listeners churn(s.elsewhere(), churning);
    const std::string pipe = s.pipe().string();
    int absent = 0;
    int hidden = 0;
    for (int i = 0; i < refreshes; ++i) {
        if (i % 500 == 0)
            std::cout << "refresh " << i << " of " << refreshes << std::endl;
        if (!ipc::is_server_running(pipe, platform::kernel_listener))
            ++absent;
        if (platform::kernel_listener(pipe) == seen::not_shown)
            ++hidden;
    }
    const long rounds = churn.rounds();
    std::cout << "the table missed the server " << hidden << " times in " << refreshes << " looks; "
              << rounds << " rounds of churn" << std::endl;
    EXPECT_GT(rounds, 0) << "the listeners did not churn";
    EXPECT_EQ(absent, 0);
}

} // namespace
