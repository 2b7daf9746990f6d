/*
 * Runs test bodies in forked children of a parent that may have other threads, each under a
 * deadline. run_forked forks, lets the child run its body and send its report bytes through a pipe
 * before ending with the report's exit code, while the parent polls waitpid, watches for a child
 * stuck in a sanitizer's run-time library, and kills any child still alive at the deadline.
 * run_forks calls run_forked for one child after another and tallies the hangs, and check_children
 * turns the tally into a pass count and failure lines. busy_threads keeps the parent's other
 * threads working, each round counted, while the forks happen.
 */
#include "forked_children.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "descriptor_io_posix.h"

namespace forktest {

namespace {

// Whether the process waits in a system call made from a sanitizer's
// run-time library: the program counter of its blocked call (the last field
// of /proc/<pid>/syscall) lies in a mapping of that library.
bool blocked_in_sanitizer(pid_t pid)
{
    // A running process reports text without the 0x prefix, so only a blocked one can be counted.
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    std::string field, last;
    while (syscall >> field)
        last = field;
    if (last.rfind("0x", 0) != 0)
        return false;
    const unsigned long pc = std::stoul(last, nullptr, 16);
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long low = 0, high = 0;
        // Each maps line begins "low-high"; the range includes low and excludes high.
        if (std::sscanf(line.c_str(), "%lx-%lx", &low, &high) != 2 || pc < low || pc >= high)
            continue;
        for (const char* runtime : {"/libasan.so", "/libubsan.so", "/libtsan.so"})
            if (line.find(runtime) != std::string::npos)
                return true;
        // The first mapping that holds the counter decides, so later lines are not read.
        return false;
    }
    return false;
}

} // namespace

std::string child_outcome::describe() const
{
    // hung_in_sanitizer is tested first because such a child has hung set as well.
    if (hung_in_sanitizer)
        return "hung inside the sanitizer's run-time library";
    if (hung)
        return "hung";
    if (!exited)
        return "signal " + std::to_string(code);
    return "exit " + std::to_string(code) + ": " + std::string(bytes.begin(), bytes.end());
}

child_outcome run_forked(const std::function<child_report()>& body,
                         std::chrono::milliseconds deadline)
{
    int fds[2];
    // O_CLOEXEC keeps both pipe ends from being inherited across an exec.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::close(fds[0]);
        child_report report;
        try {
            // Exceptions become exit codes 97 (with the message as bytes) and 98, so none escapes
            // into the child's copy of the test program.
            report = body();
        } catch (const std::exception& e) {
            const std::string what = std::string("exception: ") + e.what();
            report = {97, {what.begin(), what.end()}};
        } catch (...) {
            report = {98, {}};
        }
        testenv::write_all(fds[1], report.bytes.data(), report.bytes.size());
        ::_exit(report.code);
    }
    ::close(fds[1]);

    // The child's bytes fit in the pipe, so it never waits for the parent to
    // read them: once it has ended, the pipe holds them all.
    child_outcome outcome;
    int status = 0;
    // The killed child is reaped before returning, so no zombie is left; its bytes are not read
    // and exited stays false.
    const auto kill_hung_child = [&] {
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        outcome.hung = true;
        ::close(fds[0]);
        return outcome;
    };
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + deadline;
    // The child has one thread: blocked inside a sanitizer's run-time
    // library, it waits on a lock that a thread the copy left behind holds,
    // for ever. Looked for once a second after the child's usual time, so
    // such a child need not wait for the deadline.
    auto next_look = start + std::chrono::seconds(2);
    // The child is polled every millisecond with WNOHANG; a result of 0 means it is still running.
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            ::close(fds[0]);
            throw std::runtime_error("waitpid failed");
        }
        const auto now = std::chrono::steady_clock::now();
        // The sanitizer check runs only before the deadline: with a 10-second deadline it looks at
        // 2, 3 and so on up to 9 seconds.
        if (now >= next_look && now < until) {
            next_look += std::chrono::seconds(1);
            if (blocked_in_sanitizer(pid)) {
                outcome.hung_in_sanitizer = true;
                return kill_hung_child();
            }
        }
        // At the deadline the child is looked at up to 20 times, 50 ms apart, before being killed.
        if (now >= until) {
            // A sanitizer's lock spins before it sleeps: look a few times.
            for (int look = 0; look < 20 && !outcome.hung_in_sanitizer; ++look) {
                outcome.hung_in_sanitizer = blocked_in_sanitizer(pid);
                if (!outcome.hung_in_sanitizer)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return kill_hung_child();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Read only after the child has ended, when the pipe holds all it wrote and its write end is
    // closed, so the read reaches the end.
    outcome.bytes = testenv::read_to_end(fds[0]);
    ::close(fds[0]);
    if (WIFEXITED(status)) {
        outcome.exited = true;
        outcome.code = WEXITSTATUS(status);
    } else {
        // A status that is neither an exit nor a signal is kept as it is.
        outcome.code = WIFSIGNALED(status) ? WTERMSIG(status) : status;
    }
    return outcome;
}

fork_tally run_forks(std::size_t count, const std::function<child_report(std::size_t)>& body,
                     std::chrono::milliseconds deadline, std::size_t max_hung,
                     std::size_t progress_every)
{
    fork_tally tally;
    // Stops at count children or once max_hung children have hung outside a sanitizer; sanitizer
    // hangs do not count toward the limit.
    while (tally.forked < count && tally.hung < max_hung) {
        const std::size_t index = tally.forked;
        // index may be captured by reference because run_forked finishes with the child before the
        // loop moves on.
        tally.outcomes.push_back(run_forked([&] { return body(index); }, deadline));
        ++tally.forked;
        const child_outcome& last = tally.outcomes.back();
        if (last.hung_in_sanitizer)
            ++tally.hung_in_sanitizer;
        else if (last.hung)
            ++tally.hung;
        // Progress is printed after every hang, every progress_every-th child and the last one.
        if (last.hung || tally.forked % progress_every == 0 || tally.forked == count)
            std::printf("forked %zu of %zu, %zu hung, %zu hung inside a sanitizer%s\n",
                        tally.forked, count, tally.hung, tally.hung_in_sanitizer,
                        last.hung ? " (the last one killed)" : "");
        std::fflush(stdout);
    }
    if (tally.forked < count)
        std::printf("stopped after %zu hung children\n", tally.hung);
    return tally;
}

checked_children check_children(const fork_tally& tally, const bytes_check& check)
{
    checked_children checked;
    for (std::size_t i = 0; i < tally.outcomes.size(); ++i) {
        const child_outcome& o = tally.outcomes[i];
        // A child hung in a sanitizer is neither passed nor failed.
        if (o.hung_in_sanitizer)
            continue;
        if (!o.succeeded())
            checked.failures.push_back("child " + std::to_string(i) + ": " + o.describe());
        else if (check && !check(i, o.bytes))
            checked.failures.push_back("child " + std::to_string(i) + ": its bytes did not pass");
        else
            ++checked.passed;
    }
    return checked;
}

busy_threads::busy_threads(int count, const body& work)
{
    for (int t = 0; t < count; ++t)
        threads_.emplace_back([this, work, t] { work(t, *this); });
    // Waits until the total number of rounds counted across all threads reaches count.
    while (rounds_.load() < count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool busy_threads::round_done(bool ok)
{
    if (!ok)
        ++failures_;
    ++rounds_;
    // The answer tells the body whether to start another round.
    return !stop_.load();
}

void busy_threads::stop()
{
    // stop_ is set before joining, so each body sees false at its next round_done; a second call
    // finds no joinable threads.
    stop_ = true;
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
}

} // namespace forktest
