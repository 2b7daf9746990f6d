// The cost of one log statement: with logging off (a null test) and with
// logging on, into a queue that a reader thread keeps draining.
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>

#include <boost/log/utility/ipc/reliable_message_queue.hpp>
#include <boost/log/utility/open_mode.hpp>
#include <boost/log/utility/permissions.hpp>

#include "logger_client.h"

namespace {

void log_statement_logging_off(benchmark::State& state)
{
    logging::global_logger().reset();
    for (auto _ : state)
        TESSARINE_LOG("handle: ", state.iterations());
}
BENCHMARK(log_statement_logging_off);

void log_statement_logging_on(benchmark::State& state)
{
    using queue_t = boost::log::ipc::reliable_message_queue;
    queue_t::remove(logging::log_queue_name());
    // Owner-only, as the libraries require of the queue.
    queue_t queue(boost::log::open_mode::create_only, logging::log_queue_name(), 4096u, 256u,
                  queue_t::block_on_overflow, boost::log::permissions(0600));
    logging::initialize("cngksp", true);

    std::atomic<bool> stop{false};
    std::atomic<long> received{0};
    std::thread reader([&] {
        std::string message;
        while (!stop.load(std::memory_order_relaxed)) {
            if (queue.try_receive(message))
                received.fetch_add(1, std::memory_order_relaxed);
            else
                std::this_thread::yield();
        }
    });

    for (auto _ : state)
        TESSARINE_LOG("handle: ", state.iterations());

    stop = true;
    reader.join();
    logging::global_logger().reset();
    queue.close();
    queue_t::remove(logging::log_queue_name());

    state.SetItemsProcessed(state.iterations());
    state.counters["received"] = static_cast<double>(received.load());
}
BENCHMARK(log_statement_logging_on);

} // namespace

BENCHMARK_MAIN();
