// Listening sockets held by a child process, for the presence rows that the
// test's own process cannot play: a server in another network namespace, a
// listener of another user, a crowd of listeners closed and bound again
// while the kernel's table is read. Linux only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace testenv {

struct listener_options {
    bool own_network_namespace = false; // unshare(CLONE_NEWNET) first (needs root)
    std::optional<std::uint32_t> user;  // then run as this uid and gid (needs root)
    bool queue_full = false;            // a listen queue of one, taken by its own connection
};

// A child process listening on a Unix stream socket bound to path, until the
// object goes. Throws std::runtime_error naming the step that failed.
class listener_process {
public:
    listener_process(const std::filesystem::path& path, const listener_options& options);
    ~listener_process();
    listener_process(const listener_process&) = delete;
    listener_process& operator=(const listener_process&) = delete;

private:
    int pid_ = -1;
    int stop_ = -1; // closing it tells the child to end
};

// A child process that binds n listening sockets in dir, then closes and
// binds them again one after another, round after round, until the object
// goes.
class churning_listeners {
public:
    churning_listeners(const std::filesystem::path& dir, int n);
    ~churning_listeners();
    churning_listeners(const churning_listeners&) = delete;
    churning_listeners& operator=(const churning_listeners&) = delete;

    // Rounds done so far (read from the child at the end): proof it churned.
    long rounds();

private:
    int pid_ = -1;
    int stop_ = -1;
    int report_ = -1;
};

// Whether the process may switch users and make network namespaces.
bool running_as_root();

} // namespace testenv
