// Children of fork from a parent whose other threads keep working, each
// watched with a deadline: a child that has not ended by then is killed and
// counted as hung, however long it would have waited.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace forktest {

// What a child hands back: its exit code (0 for success) and bytes for the
// parent to check (a signature, or the text of what failed).
struct child_report {
    int code = 0;
    std::vector<unsigned char> bytes;
};

struct child_outcome {
    bool hung = false; // killed: at the deadline, or hung in a sanitizer
    // Hung inside a sanitizer's run-time library (its allocator, whose lock
    // GCC 12's AddressSanitizer does not hold across fork, so a child can
    // find it held by a thread of the parent): the sanitizer's hang, not
    // the code under test's.
    bool hung_in_sanitizer = false;
    bool exited = false; // false: ended by a signal (or hung)
    int code = 0;        // the exit code, or the signal
    std::vector<unsigned char> bytes;

    bool succeeded() const { return !hung && exited && code == 0; }
    // One line for a failure message: "hung", "signal N", "exit N: text".
    std::string describe() const;
};

// Forks once; the child runs body and ends with _exit (no exit-time steps
// of the parent's copies run), its bytes sent through a pipe. The parent
// waits at most deadline; a child found blocked inside a sanitizer's
// run-time library (looked at once a second from its second second on) is
// killed then.
child_outcome run_forked(const std::function<child_report()>& body,
                         std::chrono::milliseconds deadline);

struct fork_tally {
    std::size_t forked = 0;
    std::size_t hung = 0;                // outside a sanitizer's run-time library
    std::size_t hung_in_sanitizer = 0;   // inside it
    std::vector<child_outcome> outcomes; // in the order forked
};

// Forks count children one after another (body gets the child's index),
// printing progress every
// progress_every; stops early once max_hung children have hung outside a
// sanitizer.
fork_tally run_forks(std::size_t count, const std::function<child_report(std::size_t)>& body,
                     std::chrono::milliseconds deadline, std::size_t max_hung = 3,
                     std::size_t progress_every = 50);

// The children of a tally that succeeded and whose bytes pass check (any
// bytes, without one), and one line for each other child. Children hung in
// a sanitizer's run-time library are neither.
struct checked_children {
    std::size_t passed = 0;
    std::vector<std::string> failures; // "child N: ..."
};
using bytes_check = std::function<bool(std::size_t index, const std::vector<unsigned char>& bytes)>;
checked_children check_children(const fork_tally& tally, const bytes_check& check = {});

// Threads of the parent that keep working while it forks. Each runs
// body(index, group) on a thread of its own; the body does its work in
// rounds and ends each with round_done(ok), which counts it (a failure when
// !ok) and answers false once the group is stopped. Every body counts at
// least one round: the constructor returns once each thread has.
class busy_threads {
public:
    using body = std::function<void(int index, busy_threads& group)>;

    busy_threads(int count, const body& work);
    ~busy_threads() { stop(); }
    busy_threads(const busy_threads&) = delete;
    busy_threads& operator=(const busy_threads&) = delete;

    bool round_done(bool ok);
    // Stops the rounds and joins the threads.
    void stop();
    int rounds() const { return rounds_.load(); }
    int failures() const { return failures_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0};
    std::atomic<int> failures_{0};
    std::vector<std::thread> threads_;
};

} // namespace forktest
