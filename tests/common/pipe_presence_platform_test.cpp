// The two looks of the presence test on this platform: the listing of the
// pipe namespace, and the kernel's table of listening sockets, for every kind
// of thing that can stand where the pipe's file is. Each case runs in a
// directory on the disk and in one on tmpfs, whose device numbers the kernel
// and stat encode alike only on the latter.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/generic/seq_packet_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "platform/pipe_listener.h"
#include "platform/pipe_listing.h"
#include "stand_in_server.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;
using acceptor = boost::asio::local::stream_protocol::acceptor;
using endpoint = boost::asio::local::stream_protocol::endpoint;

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

private:
    fs::path dir_;
    boost::asio::io_context io_;
    std::vector<std::unique_ptr<acceptor>> listeners_;
    std::vector<std::unique_ptr<
        boost::asio::basic_socket_acceptor<boost::asio::generic::seq_packet_protocol>>>
        seqpacket_;
};

struct presence_case {
    const char* label;
    std::function<void(scene&)> arrange;
    bool listed;    // the listing has an entry named like the pipe
    bool listening; // a listening socket is bound to that very file
};

std::ostream& operator<<(std::ostream& os, const presence_case& c)
{
    return os << c.label;
}

// Listeners enough that the kernel's answer spans several datagrams.
constexpr int many = 300;

void listen_on_many_others(scene& s)
{
    for (int i = 0; i < many; ++i)
        s.listen_on(s.elsewhere() / ("other-" + std::to_string(i)));
}

const presence_case cases[] = {
    {"server_listening", [](scene& s) { s.listen_on(s.pipe()); }, true, true},
    {"nothing", [](scene&) {}, false, false},
    {"left_behind_by_a_dead_server", [](scene& s) { s.leave_behind(s.pipe()); }, true, false},
    {"restarted_on_the_same_path",
     [](scene& s) {
         s.leave_behind(s.pipe());
         fs::remove(s.pipe());
         s.listen_on(s.pipe());
     },
     true, true},
    {"bound_but_not_listening", [](scene& s) { s.bind_only(s.pipe()); }, true, false},
    {"left_behind_beside_a_live_server_on_another_name",
     [](scene& s) {
         s.leave_behind(s.pipe());
         s.listen_on(s.dir() / "t7hqm2xo9wrelu4dnc8fzb6yai3kpgs2");
     },
     true, false},
    // The live server's file was replaced: it still listens under the same
    // path name, but not on the file that is there now.
    {"a_listener_whose_file_was_replaced",
     [](scene& s) {
         s.listen_on(s.pipe());
         fs::remove(s.pipe());
         s.leave_behind(s.pipe());
     },
     true, false},
    {"plain_file", [](scene& s) { std::ofstream(s.pipe()).put('x'); }, true, false},
    {"directory", [](scene& s) { fs::create_directory(s.pipe()); }, true, false},
    {"symbolic_link_to_a_listener_elsewhere",
     [](scene& s) {
         s.listen_on(s.elsewhere() / "live");
         fs::create_symlink(s.elsewhere() / "live", s.pipe());
     },
     true, false},
    {"dangling_symbolic_link",
     [](scene& s) { fs::create_symlink(s.elsewhere() / "gone", s.pipe()); }, true, false},
    {"seqpacket_listener", [](scene& s) { s.listen_seqpacket_on(s.pipe()); }, true, false},
    {"name_in_other_case_listening",
     [](scene& s) { s.listen_on(s.dir() / "T7HQM2XO9WRELU4DNC8FZB6YAI3KPGS1"); }, false, false},
    {"server_listening_among_many",
     [](scene& s) {
         listen_on_many_others(s);
         s.listen_on(s.pipe());
     },
     true, true},
    {"server_listening_before_many",
     [](scene& s) {
         s.listen_on(s.pipe());
         listen_on_many_others(s);
     },
     true, true},
    {"left_behind_among_many",
     [](scene& s) {
         listen_on_many_others(s);
         s.leave_behind(s.pipe());
     },
     true, false},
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
    scene s(dir->path());
    c.arrange(s);
    EXPECT_EQ(platform::pipe_namespace_lists(s.pipe().string()), c.listed);
    EXPECT_EQ(platform::pipe_has_listener(s.pipe().string()), c.listening);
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
        platform::pipe_namespace_lists(missing.string());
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
    EXPECT_THROW(platform::pipe_has_listener((dir.path() / std::string(5000, 'p')).string()),
                 std::system_error);
    // A missing file or directory on the way is simply no listener.
    EXPECT_FALSE(platform::pipe_has_listener((dir.path() / "none" / "pipe").string()));
}

} // namespace
