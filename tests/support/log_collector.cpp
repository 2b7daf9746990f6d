/*
 * Owns the log queue the libraries write to and turns its records into lines that tests can
 * compare. The constructor removes any queue left under the fixed name and creates a fresh one;
 * the destructor closes and removes it. drain takes whatever has arrived without waiting. lines
 * and lines_of reshape records by splitting them on " | ", and lines_of also filters them by
 * logger name and process id.
 */
#include "log_collector.h"

#include <cstdio>
#include <regex>

#include <boost/log/utility/open_mode.hpp>
#include <boost/log/utility/permissions.hpp>

#include "logger_client.h"

namespace {

// The libraries use the queue only when it is their user's own and nobody
// else may write to it: on POSIX it is made for its owner alone. Windows
// keeps the default, the session's own namespace.
boost::log::permissions owner_only()
{
#ifdef _WIN32
    return boost::log::permissions();
#else
    // 0600: read and write for the owning user only.
    return boost::log::permissions(0600);
#endif
}

boost::log::ipc::reliable_message_queue create_queue(std::uint32_t capacity,
                                                     std::uint32_t block_size)
{
    using queue_t = boost::log::ipc::reliable_message_queue;
    // Removing first lets create_only succeed even when a queue of the same name remains from
    // before.
    queue_t::remove(logging::log_queue_name());
    // block_on_overflow makes a writer wait when the queue is full instead of dropping its record.
    return queue_t(boost::log::open_mode::create_only, logging::log_queue_name(), capacity,
                   block_size, queue_t::block_on_overflow, owner_only());
}

} // namespace

log_collector::log_collector(std::uint32_t capacity, std::uint32_t block_size)
    : queue_(create_queue(capacity, block_size))
{
}

log_collector::~log_collector()
{
    queue_.close();
    boost::log::ipc::reliable_message_queue::remove(logging::log_queue_name());
}

std::vector<std::string> log_collector::drain()
{
    std::vector<std::string> messages;
    std::string message;
    // try_receive returns at once when nothing is queued, so drain never blocks.
    while (queue_.try_receive(message))
        messages.push_back(std::move(message));
    return messages;
}

std::vector<std::string> log_collector::lines()
{
    auto messages = drain();
    for (auto& m : messages)
        m = strip_decoration(m);
    return messages;
}

std::vector<std::string> log_collector::lines_of(const std::string& logger, unsigned long pid)
{
    const std::string pid_field = process_id_field(pid);
    const std::string prefix = logger + " | ";
    std::vector<std::string> result;
    for (const auto& record : drain()) {
        // rfind at position 0 is a prefix test: the record must start with "<logger> | ".
        if (record.rfind(prefix, 0) != 0 || process_id_of(record) != pid_field)
            continue;
        std::string text = without_line_number(strip_decoration(record));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        result.push_back(std::move(text));
    }
    return result;
}

std::string log_collector::process_id_field(unsigned long pid)
{
    char text[16];
    // Lowercase hex, zero-padded to eight digits: pid 4660 gives "0x00001234".
    std::snprintf(text, sizeof text, "0x%08lx", pid);
    return text;
}

// The fourth field of "<name> | <time> | <process> | <pid> | <thread> | ...".
std::string log_collector::process_id_of(const std::string& record)
{
    std::size_t at = 0;
    // Skips three separators: in "a | b | c | 0x00001234 | t | text", at lands on the '0' of the
    // pid field.
    for (int i = 0; i < 3; ++i) {
        at = record.find(" | ", at);
        if (at == std::string::npos)
            return {};
        at += 3;
    }
    const std::size_t end = record.find(" | ", at);
    return end == std::string::npos ? std::string() : record.substr(at, end - at);
}

std::string log_collector::strip_decoration(const std::string& record)
{
    std::size_t pos = 0;
    // Five separators come before the text: "n | t | p | 0x1 | th | msg" gives "msg". A record
    // with fewer separators is returned whole.
    for (int field = 0; field < 5; ++field) {
        pos = record.find(" | ", pos);
        if (pos == std::string::npos)
            return record;
        pos += 3;
    }
    return record.substr(pos);
}

std::string log_collector::without_line_number(const std::string& line)
{
    // Only the first parenthesized number after the first word is replaced: "cngksp (123) OpenKey
    // (4)" becomes "cngksp (N) OpenKey (4)".
    static const std::regex number(R"(^([^ ]*) \(-?[0-9]+\) )");
    return std::regex_replace(line, number, "$1 (N) ", std::regex_constants::format_first_only);
}
