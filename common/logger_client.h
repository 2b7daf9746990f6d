// Logging client: the holder of the library's one logger and its set-up.
#pragma once

#include <memory>
#include <string>

#include <boost/log/utility/ipc/object_name.hpp>

#include "logger_base.h"

namespace logging {

// The holder; empty while logging is off.
std::unique_ptr<logger>& global_logger();

// Opens the local server's log queue and installs the logger when enabled.
// Never throws: a failure is one line on standard error and logging stays off.
void initialize(const std::string& name, bool enabled);

// The name of the local server's log queue, in the current user's scope.
const boost::log::ipc::object_name& log_queue_name();

} // namespace logging

// Writes one diagnostic line through the logger, when there is one.
#define TESSARINE_LOG(...)                                                                         \
    do {                                                                                           \
        if (logger* tessarine_logger_ = ::logging::global_logger().get())                          \
            tessarine_logger_->write(source_file_name(__FILE__), " (", __LINE__, ") ", __func__,   \
                                     " | ", __VA_ARGS__);                                          \
    } while (false)

// The two standard messages: entry of a function, and a caught exception.
#define LOG_CALL() TESSARINE_LOG("call")
#define LOG_EXCEPTION(what) TESSARINE_LOG("exception | what(): ", (what))
