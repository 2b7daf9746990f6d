// One refresh of token presence (the listing of the pipe namespace and the
// look at the kernel's table of listening Unix sockets, and where the table
// shows nothing, one connection attempt), printed next to the listing alone,
// while the process holds many unrelated Unix sockets:
//   none        nothing else open;
//   connected   2,000 connected sockets (1,000 pairs), which the kernel
//               leaves out of its answer itself;
//   listening   2,000 listening sockets bound to other files, each of which
//               the kernel's answer carries (the worst case).
// A listening socket is bound to the pipe's file, so every refresh walks the
// answer until it meets it. Then, last, the same pipe's file left behind by a
// server that is gone (stale): every refresh walks the whole answer and
// makes one refused connection.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "ipc_client.h"
#include "platform/kernel_listener.h"
#include "platform/pipe_entry.h"
#include "stand_in_server.h"
#include "test_env.h"

namespace {

namespace asio = boost::asio;
using unix_socket = asio::local::stream_protocol::socket;
using acceptor = asio::local::stream_protocol::acceptor;

constexpr int unrelated_sockets = 2000;

enum class unrelated { none, connected, listening };

const char* name_of(unrelated u)
{
    switch (u) {
    case unrelated::none:
        return "none";
    case unrelated::connected:
        return "connected";
    case unrelated::listening:
        return "listening";
    }
    return "?";
}

// The pipe namespace of the run, with the pipe listening, set before the
// pipe client computes its name.
struct pipe_namespace {
    pipe_namespace() : env("XDG_RUNTIME_DIR", dir.path().string()), pipe(io)
    {
        if (ipc::pipe_name() != (dir.path() / standin::pipe_file_name).string())
            throw std::runtime_error("the pipe name was computed before the namespace was set");
        pipe.open();
        pipe.bind(ipc::pipe_name());
        pipe.listen();
    }

    // The server goes; its file stays, as a killed server leaves it.
    void make_stale()
    {
        if (pipe.is_open())
            pipe.close();
    }

    testenv::temp_dir dir;
    testenv::scoped_env env;
    asio::io_context io;
    acceptor pipe;
};

pipe_namespace& the_namespace()
{
    static pipe_namespace ns;
    return ns;
}

// The unrelated sockets of one setting, open while its benchmarks run.
class unrelated_sockets_open {
public:
    explicit unrelated_sockets_open(unrelated kind)
    {
        if (kind == unrelated::connected) {
            for (int i = 0; i < unrelated_sockets / 2; ++i) {
                unix_socket& a = *sockets_.emplace_back(std::make_unique<unix_socket>(io_));
                unix_socket& b = *sockets_.emplace_back(std::make_unique<unix_socket>(io_));
                asio::local::connect_pair(a, b);
            }
        } else if (kind == unrelated::listening) {
            std::filesystem::create_directories(dir_.path());
            for (int i = 0; i < unrelated_sockets; ++i) {
                acceptor& a = *listeners_.emplace_back(std::make_unique<acceptor>(io_));
                a.open();
                a.bind((dir_.path() / ("other-" + std::to_string(i))).string());
                a.listen();
            }
        }
    }

private:
    testenv::temp_dir dir_;
    asio::io_context io_;
    std::vector<std::unique_ptr<unix_socket>> sockets_;
    std::vector<std::unique_ptr<acceptor>> listeners_;
};

// Keeps the sockets of the setting being measured; benchmarks are
// registered setting by setting, so each is built once.
void use_setting(unrelated kind)
{
    static std::unique_ptr<unrelated_sockets_open> open;
    static unrelated current = unrelated::none;
    if (open && current == kind)
        return;
    open.reset();
    open = std::make_unique<unrelated_sockets_open>(kind);
    current = kind;
}

void listing_alone(benchmark::State& state, unrelated kind)
{
    try {
        use_setting(kind);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what()); // e.g. too few descriptors: raise ulimit -n
        return;
    }
    const std::string& pipe = ipc::pipe_name();
    for (auto _ : state)
        if (!platform::pipe_entry_listed(pipe))
            state.SkipWithError("the pipe is not listed");
}

void kernel_table_alone(benchmark::State& state, unrelated kind)
{
    try {
        use_setting(kind);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const std::string& pipe = ipc::pipe_name();
    for (auto _ : state)
        if (platform::kernel_listener(pipe) != platform::kernel_listener_seen::ours)
            state.SkipWithError("no listener found");
}

// What C_GetSlotList runs to refresh presence.
void presence_refresh(benchmark::State& state, unrelated kind)
{
    try {
        use_setting(kind);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state)
        if (!ipc::is_server_running())
            state.SkipWithError("the server counts as absent");
}

// A refresh that finds the pipe's file stale: absent.
void presence_refresh_stale(benchmark::State& state, unrelated kind)
{
    try {
        use_setting(kind);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    the_namespace().make_stale();
    for (auto _ : state)
        if (ipc::is_server_running())
            state.SkipWithError("a stale file counts as present");
}

} // namespace

int main(int argc, char** argv)
{
    the_namespace();
    for (unrelated kind : {unrelated::none, unrelated::connected, unrelated::listening}) {
        const std::string suffix = std::string("/unrelated:") + name_of(kind);
        benchmark::RegisterBenchmark(("listing_alone" + suffix).c_str(), listing_alone, kind);
        benchmark::RegisterBenchmark(("kernel_table_alone" + suffix).c_str(), kernel_table_alone,
                                     kind);
        benchmark::RegisterBenchmark(("presence_refresh" + suffix).c_str(), presence_refresh, kind);
    }
    // Last: the pipe's server is gone from here on.
    for (unrelated kind : {unrelated::listening, unrelated::none}) {
        const std::string suffix = std::string("/unrelated:") + name_of(kind);
        benchmark::RegisterBenchmark(("presence_refresh_stale" + suffix).c_str(),
                                     presence_refresh_stale, kind);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
