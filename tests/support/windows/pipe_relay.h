// The pipe relay: serves the local server's named pipe on Windows (and
// under Wine) and forwards each connection, byte for byte, to the stand-in
// local server listening on loopback TCP on the Linux side. One stand-in
// then shows the same keys, answers and faults to Windows programs as to
// Linux ones; the pipe's own states (busy, not found) are the relay's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace relay {

// The pipe the Windows build of the pipe client opens.
inline constexpr const char* local_server_pipe = R"(\\.\pipe\t7hqm2xo9wrelu4dnc8fzb6yai3kpgs1)";

class pipe_relay {
public:
    // Creates the pipe's first instance (std::system_error when it cannot,
    // e.g. because another process already serves the pipe) and serves on
    // a thread of its own: one overlapped instance per connection, a few
    // listening at any time, a fresh one as soon as a client takes one.
    explicit pipe_relay(std::uint16_t tcp_port, std::string pipe_name = local_server_pipe);
    // Closes every instance: the pipe is gone (not found) afterwards.
    ~pipe_relay();

    pipe_relay(const pipe_relay&) = delete;
    pipe_relay& operator=(const pipe_relay&) = delete;

    // Busy: no free instance. The relay stops listening and keeps one
    // instance connected to a client of its own, so an open finds the pipe
    // but no instance to take (ERROR_PIPE_BUSY). false listens again.
    void hold_all_instances(bool hold);

    // Connections taken from the pipe so far (the held one not counted).
    std::size_t connections_relayed() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace relay
