#include "logger_client.h"

#include <exception>

#include <boost/log/utility/open_mode.hpp>
#include <boost/make_shared.hpp>

#include "platform/fork_steps.h"
#include "platform/log_queue_owner.h"

namespace logging {

const boost::log::ipc::object_name& log_queue_name()
{
    static const boost::log::ipc::object_name name(
        boost::log::ipc::object_name::user, "valmorex_tessarine_marlox_logging_message_queue");
    return name;
}

namespace {

void hold_records_for_fork() noexcept
{
    logger::records_lock().lock();
}

void release_records_after_fork() noexcept
{
    logger::records_lock().unlock();
}

// Once per process (a second registration would lock the lock twice).
// Registered before the library's other fork steps, whose locks may be held
// while a record is written: the records' lock is taken last before the copy.
void hold_records_across_fork()
{
    static const bool registered = [] {
        platform::at_fork(hold_records_for_fork, release_records_after_fork,
                          release_records_after_fork);
        return true;
    }();
    (void)registered;
}

} // namespace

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
        // Whose the queue's object is decides before anything opens it.
        using verdict = platform::log_queue_owner_verdict::kind;
        const auto before = platform::check_log_queue_owner(log_queue_name().c_str());
        if (before.verdict == verdict::refused) {
            write_stderr_line(source_file_name(__FILE__), __LINE__, __func__, before.reason);
            return;
        }
        namespace keywords = boost::log::keywords;
        auto backend = boost::make_shared<log_queue_backend>(
            keywords::name = log_queue_name(),
            keywords::open_mode = boost::log::open_mode::open_only,
            keywords::overflow_policy = boost::log::ipc::reliable_message_queue::fail_on_overflow);
        if (before.verdict == verdict::not_found) {
            // The object appeared between the look and the open: judge the
            // one that was opened before a record goes to it.
            const auto after = platform::check_log_queue_owner(log_queue_name().c_str());
            if (after.verdict != verdict::accepted) {
                write_stderr_line(source_file_name(__FILE__), __LINE__, __func__,
                                  after.verdict == verdict::refused
                                      ? after.reason
                                      : "log queue not used: " + after.path +
                                            ": removed while it was opened");
                return;
            }
        }
        auto sink = boost::make_shared<log_queue_sink>(backend);
        global_logger() = std::make_unique<logger>(std::move(sink), name);
        hold_records_across_fork();
    } catch (const std::exception& e) {
        write_stderr_line(source_file_name(__FILE__), __LINE__, __func__,
                          std::string("exception | what(): ") + e.what());
    }
}

} // namespace logging
