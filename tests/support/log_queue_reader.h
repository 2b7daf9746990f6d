// The log queue, created here and read all along by a thread of its own, for
// tests whose processes log more than a queue holds: which other processes
// wrote records (children of fork), and how many this one wrote. Linux only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "log_collector.h"

class log_queue_reader {
public:
    log_queue_reader(std::uint32_t capacity, std::uint32_t block_size);
    ~log_queue_reader();
    log_queue_reader(const log_queue_reader&) = delete;
    log_queue_reader& operator=(const log_queue_reader&) = delete;

    // The process ids other than this one's that records carried so far.
    std::size_t other_processes();
    std::size_t own_records() const { return own_records_.load(); }
    // What the queue threw at its reader ("" while it reads).
    std::string failure();

    // After children of fork logged and ended: waits until records of
    // `children` other processes arrived and, once log_one has run, one more
    // record of this process. "" when both did, else what fell short.
    std::string await_children(std::size_t children, const std::function<void()>& log_one,
                               std::chrono::seconds limit = std::chrono::seconds(10));

private:
    void read_until_stopped();
    void sort(const std::string& record);

    log_collector collector_;
    const std::string own_pid_; // as the records print it
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> own_records_{0};
    std::mutex lock_;
    std::set<std::string> other_pids_;
    std::string failure_;
    std::thread thread_;
};
