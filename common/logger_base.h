// The process-wide logger and the diagnostic line every message of the
// libraries is written as: "<file> (<line>) <function> | <message>\n".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/sinks/text_ipc_message_queue_backend.hpp>
#include <boost/log/sinks/unlocked_frontend.hpp>
#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/utility/ipc/reliable_message_queue.hpp>
#include <boost/shared_ptr.hpp>

using log_queue_backend =
    boost::log::sinks::text_ipc_message_queue_backend<boost::log::ipc::reliable_message_queue>;
using log_queue_sink = boost::log::sinks::unlocked_sink<log_queue_backend>;

class logger {
public:
    // Installs filter, formatter and exception handler on the sink, adds the
    // logger's own and global attributes, and adds the sink to the core last.
    logger(boost::shared_ptr<log_queue_sink> sink, const std::string& name);
    ~logger();

    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;

    // One record whose message is the pieces in order and one line feed.
    // Nothing is formatted unless a sink takes the record.
    template <class... Pieces> void write(const Pieces&... pieces)
    {
        const std::lock_guard one_at_a_time(records_lock());
        boost::log::record rec = open_record();
        if (!rec)
            return;
        {
            boost::log::record_ostream strm(rec);
            (strm << ... << pieces);
            strm << std::endl;
            strm.flush();
        }
        push_record(std::move(rec));
    }

    // Held while a record is made and sent. A fork of the process holds it
    // across the copy (see logging::initialize), so that no thread is inside
    // the logging library then: a child never finds its locks taken by a
    // thread that the copy left behind.
    static std::mutex& records_lock();

private:
    boost::log::record open_record();
    void push_record(boost::log::record&& rec);

    boost::shared_ptr<log_queue_sink> sink_;
    std::uint32_t opened_by_; // the process that opened the queue
    boost::log::sources::logger_mt source_;
    std::vector<boost::log::attribute_set::iterator> global_attributes_;
};

// The file field of a diagnostic line: the base name of a source path,
// without folders and without extension.
constexpr std::string_view source_file_name(std::string_view path) noexcept
{
    const auto slash = path.find_last_of("\\/");
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = base.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? base : base.substr(0, dot);
}

// A pointer value as the C runtime's "%p" prints it: upper-case hexadecimal
// digits, zero-padded to the width of a pointer, no prefix.
struct pointer_text {
    const void* value;
};
std::ostream& operator<<(std::ostream& os, pointer_text p);

// A pointer whose target is not shown: "data", or "null".
struct opaque_text {
    const void* value;
};
std::ostream& operator<<(std::ostream& os, opaque_text p);

// The value a caller's pointer points to (for an array, its first element),
// or "null"; a pointer stored there prints as pointer_text does. An element
// that the caller's count says is not there prints "empty" and is never read.
template <class T> struct value_text {
    const T* value;
    bool has_value = true;
};

template <class T> std::ostream& operator<<(std::ostream& os, value_text<T> v)
{
    if (!v.value)
        return os << "null";
    if (!v.has_value)
        return os << "empty";
    if constexpr (std::is_pointer_v<T>)
        return os << pointer_text{*v.value};
    else
        return os << *v.value;
}

// The first byte of a caller's buffer in unsigned decimal, or "null". A
// buffer that the caller's length says is empty has no first byte: it prints
// "empty" and is never read.
struct first_byte_text {
    const void* value;
    bool has_bytes = true;
};
std::ostream& operator<<(std::ostream& os, first_byte_text b);

// Standard-error form of a diagnostic line, for failures of configuration
// and logging themselves.
void write_stderr_line(std::string_view file, int line, std::string_view function,
                       std::string_view message);
