// Listening sockets held by a child process, for the presence rows that the
// test's own process cannot play: a server in another network namespace, a
// listener of another user, a crowd of listeners closed and bound again
// while the kernel's table is read. Linux only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace testenv {

struct listener_options {
    bool own_network_namespace = false; // unshare(CLONE_NEWNET) first (needs root)
    std::optional<std::uint32_t> user;  // then run as this uid and gid (needs root)
    bool queue_full = false;            // a listen queue of one, taken by its own connection
};

// A forked child that reports through one pipe and ends when the parent
// closes the other.
class reporting_child {
public:
    // The child's body: reports through report, watches stop (readable once
    // the parent closes its end), and ends with _exit. Its first report is
    // the step that failed with errno, or step 0 once it is ready.
    using body = std::function<void(int report, int stop)>;

    // Forks, and returns once the child is ready. Throws std::runtime_error
    // naming the step that failed (from step_names) and why.
    reporting_child(const body& child, const char* const* step_names, std::size_t steps);
    ~reporting_child() { finish(nullptr, 0); }
    reporting_child(const reporting_child&) = delete;
    reporting_child& operator=(const reporting_child&) = delete;

    // Tells the child to end, reads its last report (n bytes into last) and
    // waits for it. False when there was none, or after the first call.
    bool finish(void* last, std::size_t n);

private:
    int pid_ = -1;
    int stop_ = -1;
    int report_ = -1;
};

// A child process listening on a Unix stream socket bound to path, until the
// object goes. Throws std::runtime_error naming the step that failed.
class listener_process {
public:
    listener_process(const std::filesystem::path& path, const listener_options& options);

private:
    reporting_child child_;
};

// A child process that binds n listening sockets in dir, then closes and
// binds them again one after another, round after round, until the object
// goes.
class churning_listeners {
public:
    churning_listeners(const std::filesystem::path& dir, int n);

    // Stops the child and gives the rounds it did: proof it churned. -1 when
    // asked again.
    long rounds();

private:
    reporting_child child_;
};

// Whether the process may switch users and make network namespaces.
bool running_as_root();

} // namespace testenv
