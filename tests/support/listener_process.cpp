/*
 * Runs listening Unix sockets in forked children and ties each child's life to one object.
 * reporting_child forks, gives the child the write end of a report pipe and the read end of a stop
 * pipe, and blocks until the child's first report. Step 0 means ready; any other step, with its
 * errno, becomes an exception. Closing the stop pipe tells the child to end; finish then reads an
 * optional last report and reaps the child. listener_process and churning_listeners supply the
 * child bodies, which use plain system calls and leave with _exit.
 */
#include "listener_process.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "descriptor_io_posix.h"

namespace testenv {

namespace {

// What the child reports through its pipe: the step that failed and errno,
// or step 0 once it listens.
struct report {
    int step = 0;
    int error = 0;
};

// Indexed by report::step: the numbers passed to child_fails in listen_as_child and churn_as_child
// are positions in this table.
const char* const step_names[] = {
    "ready",  "unshare(CLONE_NEWNET)", "setgroups", "setresgid", "setresuid", "socket", "bind",
    "listen", "connect to itself"};

sockaddr_un address_of(const std::string& path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, so a path as long as the array is refused; the
    // memcpy copies size()+1 bytes.
    if (path.size() >= sizeof a.sun_path)
        throw std::runtime_error("socket path too long: " + path);
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
}

[[noreturn]] void child_fails(int out, int step)
{
    // errno is captured here, before write_all can change it.
    const report r{step, errno};
    write_all(out, &r, sizeof r);
    ::_exit(1);
}

// Waits until the parent closes its end of the stop pipe.
void wait_for_stop(int stop)
{
    char c;
    // read returns 0 (end of file) once the parent's end is closed; only an interrupted read is
    // retried.
    while (::read(stop, &c, 1) < 0 && errno == EINTR) {
    }
}

bool stop_asked(int stop)
{
    pollfd p{stop, POLLIN, 0};
    // A zero timeout makes this a check that never blocks: the pipe turns readable only when the
    // parent has closed its end.
    return ::poll(&p, 1, 0) > 0;
}

// The child of listener_process: only system calls from here on.
[[noreturn]] void listen_as_child(const sockaddr_un& address, const listener_options& o, int out,
                                  int stop)
{
    // The namespace comes first, while the process still has root's privileges.
    if (o.own_network_namespace && ::unshare(CLONE_NEWNET) != 0)
        child_fails(out, 1);
    // Groups, then gid, then uid: once setresuid leaves root, the two earlier calls would be
    // refused. The one value serves as both uid and gid.
    if (o.user) {
        const gid_t g = *o.user;
        if (::setgroups(1, &g) != 0)
            child_fails(out, 2);
        if (::setresgid(*o.user, *o.user, *o.user) != 0)
            child_fails(out, 3);
        if (::setresuid(*o.user, *o.user, *o.user) != 0)
            child_fails(out, 4);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        child_fails(out, 5);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        child_fails(out, 6);
    // With queue_full the backlog is 0, and the connection below takes the one slot it allows.
    if (::listen(fd, o.queue_full ? 0 : 16) != 0)
        child_fails(out, 7);
    if (o.queue_full) {
        // A queue of one, taken: the next connection finds it full.
        const int own = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        // The socket is non-blocking, so connect returns instead of waiting; own stays open,
        // holding its queue slot until _exit.
        if (own < 0 ||
            ::connect(own, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            child_fails(out, 8);
    }
    // A zero-initialized report is step 0, the ready signal the parent's constructor waits for.
    const report ready{};
    write_all(out, &ready, sizeof ready);
    wait_for_stop(stop);
    ::_exit(0);
}

struct pipe_pair {
    int read = -1;
    int write = -1;
};

pipe_pair make_pipe()
{
    int fds[2];
    // O_CLOEXEC keeps these ends out of any program a child might exec; a forked child still
    // inherits them.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    return {fds[0], fds[1]};
}

// The child of churning_listeners: binds every address, reports ready, then
// closes and binds them again until stopped, and reports the rounds.
[[noreturn]] void churn_as_child(const std::vector<sockaddr_un>& addresses, int out, int stop)
{
    // As many descriptors as the hard limit allows.
    rlimit limit{};
    // Raises the soft descriptor limit to the hard limit so that many addresses can be bound; if
    // this fails, running out of descriptors shows up later as step 5.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<int> fds(addresses.size(), -1);
    auto bind_one = [&](std::size_t i) {
        ::unlink(addresses[i].sun_path);
        fds[i] = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fds[i] < 0)
            child_fails(out, 5);
        if (::bind(fds[i], reinterpret_cast<const sockaddr*>(&addresses[i]), sizeof addresses[i]) !=
            0)
            child_fails(out, 6);
        if (::listen(fds[i], 1) != 0)
            child_fails(out, 7);
    };
    // Every address is bound before ready is sent, so all of them exist when the parent's
    // constructor returns.
    for (std::size_t i = 0; i < fds.size(); ++i)
        bind_one(i);
    const report ready{};
    write_all(out, &ready, sizeof ready);
    long rounds = 0;
    // The stop pipe is checked only between rounds, so every round closes and binds every address
    // again.
    while (!stop_asked(stop)) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            ::close(fds[i]);
            bind_one(i);
        }
        ++rounds;
    }
    // The round count is the last report, the one rounds() reads through finish.
    write_all(out, &rounds, sizeof rounds);
    ::_exit(0);
}

std::vector<sockaddr_un> churn_addresses(const std::filesystem::path& dir, int n)
{
    std::vector<sockaddr_un> addresses;
    for (int i = 0; i < n; ++i)
        addresses.push_back(address_of((dir / ("churn-" + std::to_string(i))).string()));
    return addresses;
}

} // namespace

reporting_child::reporting_child(const body& child, const char* const* step_names,
                                 std::size_t steps)
{
    // Both pipes exist before fork; each side closes the ends it does not use, so the child sees
    // end of file on stop once the parent closes stop_.
    const pipe_pair ready = make_pipe();
    const pipe_pair stop = make_pipe();
    const int pid = ::fork();
    if (pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        ::close(ready.read);
        ::close(stop.write);
        // The body should end with _exit; the _exit(1) after it ends a body that returns.
        child(ready.write, stop.read);
        ::_exit(1);
    }
    ::close(ready.write);
    ::close(stop.read);
    pid_ = pid;
    stop_ = stop.write;
    report_ = ready.read;
    // Starts at -1, so only a complete report carrying step 0 counts as ready.
    report r{-1, 0};
    const bool got = read_all(report_, &r, sizeof r);
    // The child is reaped before throwing. An incomplete report, or a step outside the table, is
    // put down to "the child".
    if (!got || r.step != 0) {
        finish(nullptr, 0);
        const bool named = got && r.step > 0 && static_cast<std::size_t>(r.step) < steps;
        const std::string step = named ? step_names[r.step] : "the child";
        throw std::runtime_error(step + " failed: " + (got ? std::strerror(r.error) : "no report"));
    }
}

bool reporting_child::finish(void* last, std::size_t n)
{
    // pid_ is -1 after the first call, so the destructor's call does nothing after an explicit
    // finish.
    if (pid_ < 0)
        return false;
    ::close(stop_);
    // The last report is read only when the caller passes a buffer, and counts only if all n bytes
    // arrive.
    const bool got = last != nullptr && read_all(report_, last, n);
    ::close(report_);
    int status = 0;
    // Reaps the child; interrupted waits are retried.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return got;
}

listener_process::listener_process(const std::filesystem::path& path,
                                   const listener_options& options)
    : child_([address = address_of(path.string()),
              options](int out, int stop) { listen_as_child(address, options, out, stop); },
             step_names, std::size(step_names))
{
}

churning_listeners::churning_listeners(const std::filesystem::path& dir, int n)
    : child_([addresses = churn_addresses(dir, n)](
                 int out, int stop) { churn_as_child(addresses, out, stop); },
             step_names, std::size(step_names))
{
}

long churning_listeners::rounds()
{
    // n keeps -1 when finish returns false.
    long n = -1;
    return child_.finish(&n, sizeof n) ? n : -1;
}

bool running_as_root()
{
    // An effective uid of 0.
    return ::geteuid() == 0;
}

} // namespace testenv
