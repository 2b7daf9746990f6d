// Shows one diagnostic line travelling from a library's logger into the
// local server's log queue: the queue is created as the local server would,
// the logger opens it, writes, and the record is read back and printed.
#include <iostream>

#include "log_collector.h"
#include "logger_client.h"

int main()
{
    log_collector server;
    logging::initialize("cngksp", true);
    if (!logging::global_logger()) {
        std::cerr << "the logger could not open the queue\n";
        return 1;
    }
    LOG_CALL();
    TESSARINE_LOG("demo record through the log queue");
    logging::global_logger().reset();

    const auto records = server.drain();
    std::cout << "records received by the local server's queue: " << records.size() << "\n";
    for (const auto& r : records)
        std::cout << "  " << r;
    return records.size() == 2 ? 0 : 1;
}
