/*
 * Sets up one logger on a message-queue sink. The constructor installs a filter that passes only
 * records carrying this logger's name, a formatter that reads process-wide attributes registered
 * under that name, and a handler that reports sink failures on standard error. It then registers
 * those attributes and adds the sink to the core last. The destructor undoes this in reverse
 * order, and a logger destroyed in a process other than the one that built it hands its sink to a
 * holder that is never destroyed. The free functions print pointers, values and stderr diagnostic
 * lines.
 */
#include "logger_base.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/current_process_name.hpp>
#include <boost/log/attributes/function.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/utility/formatting_ostream.hpp>

#include "platform/process.h"

namespace boost_log = boost::log;

namespace {

// Passes a record only when its "name" is text equal to the logger name.
struct name_filter {
    std::string name;

    bool operator()(const boost_log::attribute_value_set& values) const
    {
        // A record without a "name" attribute, or with one that is not a std::string, is dropped,
        // so records of other sources in the shared core never reach this sink.
        const auto found = values.find("name");
        if (found == values.end())
            return false;
        const auto value = found->second.extract<std::string>();
        return value && *value == name;
    }
};

// A missing attribute, or one not holding std::uint32_t, writes nothing and leaves the field empty
// between its " | " separators.
void write_id(boost_log::formatting_ostream& out, const boost_log::attribute_value_set& values,
              const std::string& attribute)
{
    const auto found = values.find(attribute);
    if (found == values.end())
        return;
    if (const auto id = found->second.extract<std::uint32_t>()) {
        // Eleven bytes hold exactly "0x", eight digits and the terminating null; for example 4660
        // prints "0x00001234".
        char text[11];
        std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(*id));
        out << text;
    }
}

void write_timestamp(boost_log::formatting_ostream& out,
                     const boost_log::attribute_value_set& values, const std::string& attribute)
{
    const auto found = values.find(attribute);
    if (found == values.end())
        return;
    const auto time = found->second.extract<boost::posix_time::ptime>();
    // Special times (not-a-date-time, the infinities) print nothing rather than garbage fields.
    if (!time || time->is_special())
        return;
    const auto date = time->date();
    const auto clock = time->time_of_day();
    // Only whole seconds are printed; fractional seconds of the clock value are dropped.
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<int>(date.month()), static_cast<int>(date.day()),
                  static_cast<int>(clock.hours()), static_cast<int>(clock.minutes()),
                  static_cast<int>(clock.seconds()));
    out << text;
}

// Writes "<name> | <timestamp> | <process> | <pid> | <tid> | <message>" for
// decorated records, the bare message otherwise.
struct record_formatter {
    std::string timestamp;
    std::string process_name;
    std::string process_id;
    std::string thread_id;

    // Each attribute name is the logger name plus the same suffix the logger constructor registers
    // globally; for example name "lib" reads "lib_timestamp" and "lib_thread_id".
    explicit record_formatter(const std::string& name)
        : timestamp(name + "_timestamp"), process_name(name + "_process_name"),
          process_id(name + "_process_id"), thread_id(name + "_thread_id")
    {
    }

    void operator()(const boost_log::record_view& rec, boost_log::formatting_ostream& out) const
    {
        const auto& values = rec.attribute_values();
        // A record that lacks "decorate" or holds false gets only its message; the logger's source
        // sets it true on every record it opens.
        const auto decorate = values.find("decorate");
        const auto decorated = decorate != values.end() ? decorate->second.extract<bool>()
                                                        : boost_log::value_ref<bool>();
        if (decorated && *decorated) {
            if (const auto found = values.find("name"); found != values.end())
                if (const auto name = found->second.extract<std::string>())
                    out << *name;
            out << " | ";
            write_timestamp(out, values, timestamp);
            out << " | ";
            if (const auto found = values.find(process_name); found != values.end())
                if (const auto name = found->second.extract<std::string>())
                    out << *name;
            out << " | ";
            write_id(out, values, process_id);
            out << " | ";
            write_id(out, values, thread_id);
            out << " | ";
        }
        if (const auto message = rec[boost_log::expressions::smessage])
            out << *message;
    }
};

// Reports what the sink caught while filtering, formatting or sending.
struct sink_exception_handler {
    void operator()() const
    {
        try {
            // The bare throw rethrows the exception the sink is handling, so this runs only inside
            // the sink's catch; returning normally stops the failure there.
            throw;
        } catch (const std::exception& e) {
            write_stderr_line(source_file_name(__FILE__), __LINE__, "operator ()",
                              std::string("exception | what(): ") + e.what());
        } catch (...) {
            write_stderr_line(source_file_name(__FILE__), __LINE__, "operator ()",
                              "exception of unknown type");
        }
    }
};

// The queue counts the handles open on it, and the last to close removes it.
// A child of fork holds a copy of its parent's handle without having added
// to the count: were the child to close it, the queue would lose a holder
// that is still there, and be removed while the local server and the parent
// still use it. The child's copy is kept here, open until the process ends:
// never destroyed, and taking no allocation when the logger goes.
boost::shared_ptr<log_queue_sink>& kept_until_exit() noexcept
{
    // A union does not destroy its members, so the empty destructor keeps the shared_ptr, and the
    // queue handle it owns, alive through static destruction.
    static union never_destroyed {
        never_destroyed() noexcept : sink() {}
        ~never_destroyed() {}
        boost::shared_ptr<log_queue_sink> sink;
    } kept;
    return kept.sink;
}

} // namespace

logger::logger(boost::shared_ptr<log_queue_sink> sink, const std::string& name)
    : sink_(std::move(sink)), opened_by_(platform::current_process_id())
{
    sink_->set_filter(name_filter{name});
    sink_->set_formatter(record_formatter(name));
    sink_->set_exception_handler(sink_exception_handler{});

    source_.add_attribute("name", boost_log::attributes::constant<std::string>(name));
    source_.add_attribute("decorate", boost_log::attributes::constant<bool>(true));

    const auto core = boost_log::core::get();
    const boost_log::attribute_value current_name =
        boost_log::attributes::current_process_name().get_value();
    // The process name is read once and stored as a constant; it is an empty string when the value
    // cannot be extracted as text.
    const std::string process_name = current_name.extract_or_default(std::string());
    const std::pair<const char*, boost_log::attribute> globals[] = {
        {"_timestamp", boost_log::attributes::local_clock()},
        {"_process_name", boost_log::attributes::constant<std::string>(process_name)},
        // Read at each record: a child of fork logs under its own id.
        {"_process_id", boost_log::attributes::make_function(&platform::current_process_id)},
        {"_thread_id", boost_log::attributes::make_function(&platform::current_thread_id)},
    };
    try {
        for (const auto& [suffix, attribute] : globals) {
            const auto added = core->add_global_attribute(name + suffix, attribute);
            // An attribute already registered under that name is not replaced; only ones added
            // here are recorded, so the destructor removes nothing this logger did not add.
            if (added.second)
                global_attributes_.push_back(added.first);
        }
        core->add_sink(sink_);
    } catch (...) {
        for (auto it = global_attributes_.rbegin(); it != global_attributes_.rend(); ++it)
            core->remove_global_attribute(*it);
        throw;
    }
}

logger::~logger()
{
    const auto core = boost_log::core::get();
    // The sink goes first, so no record is formatted while the attributes it reads are being
    // removed.
    core->remove_sink(sink_);
    for (auto it = global_attributes_.rbegin(); it != global_attributes_.rend(); ++it)
        core->remove_global_attribute(*it);
    // In a forked child the sink moves into the never-destroyed holder instead of being released
    // with the logger, so the child never closes its copy of the queue handle.
    if (platform::current_process_id() != opened_by_)
        kept_until_exit() = std::move(sink_);
}

std::mutex& logger::records_lock()
{
    // A function-local static is created once, on first use, and is shared by every logger and by
    // the fork steps.
    static std::mutex lock;
    return lock;
}

boost::log::record logger::open_record()
{
    return source_.open_record();
}

void logger::push_record(boost::log::record&& rec)
{
    source_.push_record(std::move(rec));
}

std::ostream& operator<<(std::ostream& os, pointer_text p)
{
    char text[2 + 2 * sizeof(void*) + 1];
    // The width is two hex digits per pointer byte; with 8-byte pointers the address 0x1A prints
    // "000000000000001A".
    std::snprintf(text, sizeof text, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p.value)));
    return os << text;
}

std::ostream& operator<<(std::ostream& os, opaque_text p)
{
    return os << (p.value ? "data" : "null");
}

std::ostream& operator<<(std::ostream& os, first_byte_text b)
{
    if (!b.value)
        return os << "null";
    if (!b.has_bytes)
        return os << "empty";
    // The byte is read as unsigned char, so 0xFF prints 255 rather than a negative number or a raw
    // character.
    return os << static_cast<unsigned>(*static_cast<const unsigned char*>(b.value));
}

void write_stderr_line(std::string_view file, int line, std::string_view function,
                       std::string_view message)
{
    std::cerr << file << " (" << line << ") " << function << " | " << message << std::endl;
}
