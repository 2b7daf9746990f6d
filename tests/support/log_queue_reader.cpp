/*
 * Keeps the log queue drained on a thread of its own while processes log more than it holds, and
 * tallies records as they pass. Each record is sorted by its process id field: records of this
 * process raise an atomic count, and the ids of other processes go into a set guarded by lock_.
 * await_children polls those tallies, and any exception the thread stored, until they suffice or
 * time runs out.
 */
#include "log_queue_reader.h"

#include <exception>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;

// thread_ is declared last, so the thread starts only after the queue, own_pid_ and the counters
// exist.
log_queue_reader::log_queue_reader(std::uint32_t capacity, std::uint32_t block_size)
    : collector_(capacity, block_size),
      own_pid_(log_collector::process_id_field(static_cast<unsigned long>(::getpid()))),
      thread_([this] { read_until_stopped(); })
{
}

log_queue_reader::~log_queue_reader()
{
    // The thread reads stop_ between drains, so join returns after its current drain or sleep.
    stop_ = true;
    thread_.join();
}

std::size_t log_queue_reader::other_processes()
{
    std::lock_guard g(lock_);
    return other_pids_.size();
}

std::string log_queue_reader::failure()
{
    std::lock_guard g(lock_);
    return failure_;
}

std::string log_queue_reader::await_children(std::size_t children,
                                             const std::function<void()>& log_one,
                                             std::chrono::seconds limit)
{
    // Counted before log_one, so only a record written after it counts as arrived.
    const std::size_t before = own_records();
    log_one();
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (const std::string failed = failure(); !failed.empty())
            return "the queue failed its reader: " + failed;
        const std::size_t others = other_processes();
        const bool own_arrived = own_records() > before;
        if (others >= children && own_arrived)
            return {};
        if (std::chrono::steady_clock::now() >= until)
            return "records of " + std::to_string(others) + " of " + std::to_string(children) +
                   " children" + (own_arrived ? "" : ", and none of this process's since");
        std::this_thread::sleep_for(10ms);
    }
}

void log_queue_reader::read_until_stopped()
{
    try {
        while (!stop_) {
            const std::vector<std::string> records = collector_.drain();
            for (const auto& r : records)
                sort(r);
            // Sleeps only after finding the queue empty, so a busy queue is read without pause.
            if (records.empty())
                std::this_thread::sleep_for(1ms);
        }
    } catch (const std::exception& e) {
        std::lock_guard g(lock_);
        failure_ = e.what();
    }
}

void log_queue_reader::sort(const std::string& record)
{
    const std::string pid = log_collector::process_id_of(record);
    // own_records_ is atomic and needs no lock; only the set is guarded.
    if (pid == own_pid_) {
        ++own_records_;
        return;
    }
    std::lock_guard g(lock_);
    other_pids_.insert(pid);
}
