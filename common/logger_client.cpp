#include "logger_client.h"

#include <exception>

#include <boost/log/utility/open_mode.hpp>
#include <boost/make_shared.hpp>

namespace logging {

const boost::log::ipc::object_name& log_queue_name()
{
    static const boost::log::ipc::object_name name(
        boost::log::ipc::object_name::user, "valmorex_tessarine_marlox_logging_message_queue");
    return name;
}

std::unique_ptr<logger>& global_logger()
{
    static std::unique_ptr<logger> holder;
    return holder;
}

void initialize(const std::string& name, bool enabled)
{
    if (!enabled)
        return;
    try {
        namespace keywords = boost::log::keywords;
        auto backend = boost::make_shared<log_queue_backend>(
            keywords::name = log_queue_name(),
            keywords::open_mode = boost::log::open_mode::open_only,
            keywords::overflow_policy = boost::log::ipc::reliable_message_queue::fail_on_overflow);
        auto sink = boost::make_shared<log_queue_sink>(backend);
        global_logger() = std::make_unique<logger>(std::move(sink), name);
    } catch (const std::exception& e) {
        write_stderr_line(source_file_name(__FILE__), __LINE__, __func__,
                          std::string("exception | what(): ") + e.what());
    }
}

} // namespace logging
