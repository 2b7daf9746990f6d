// The local server's log queue: created here, read by the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/log/utility/ipc/reliable_message_queue.hpp>

class log_collector {
public:
    // Creates the queue under the libraries' fixed name in the user's scope,
    // replacing a stale one.
    explicit log_collector(std::uint32_t capacity = 256, std::uint32_t block_size = 1024);
    ~log_collector();

    log_collector(const log_collector&) = delete;
    log_collector& operator=(const log_collector&) = delete;

    // Every message received so far and not yet drained, in queue order.
    std::vector<std::string> drain();

    // drain(), each message without its decoration (the diagnostic line).
    std::vector<std::string> lines();

    // drain(), keeping the records of one library (its logger name,
    // "cngksp" or "pkcs11") from one process, each as its diagnostic line
    // without_line_number and without its line end. Records of other
    // loggers or processes sharing the queue are left out.
    std::vector<std::string> lines_of(const std::string& logger, unsigned long pid);

    // The diagnostic line of a decorated record: what follows the fifth " | ".
    static std::string strip_decoration(const std::string& record);

    // The process id field of a decorated record, as the libraries write
    // it ("0x%08lx"), and the field of a record ("" when it has none).
    static std::string process_id_field(unsigned long pid);
    static std::string process_id_of(const std::string& record);

    // A diagnostic line with its source line number replaced by "N", so
    // tests compare lines without depending on where a statement sits.
    static std::string without_line_number(const std::string& line);

private:
    boost::log::ipc::reliable_message_queue queue_;
};
