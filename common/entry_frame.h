// The one frame of every exported entry point of both libraries: the "call"
// line and the argument lines, a body that returns its status as soon as it
// has one, and the "result: " line. An exception ends at the frame, turned
// into a status by the library's own rule: nothing crosses into C.
//
//     ENTRY_POINT();
//     return entry::frame<CK_RV>(entry_point_, [&] { ENTRY_LOG("slot id: ", slot); },
//                                [&]() -> CK_RV { ...; return rv; }, boundary_failure);
//
// An entry point that is not offered: return entry::unsupported(ENTRY_ORIGIN, status).
//
// Inside the lambdas __func__ names the lambda, so their lines are written
// under the name the entry point recorded (ENTRY_LOG instead of
// TESSARINE_LOG); each line is the same as TESSARINE_LOG writes in the
// entry point itself.
#pragma once

#include <string_view>

#include "logger_client.h"

namespace entry {

// Where an entry point's lines come from: its source file, its first line and
// its name.
struct origin {
    std::string_view file;
    int line;
    const char* function;
};

// One line of an entry point: "<file> (<line>) <function> | <pieces>".
template <class... Pieces> void write(const origin& at, int line, const Pieces&... pieces)
{
    if (logger* l = ::logging::global_logger().get())
        l->write(at.file, " (", line, ") ", at.function, " | ", pieces...);
}

// The call line, arguments() for the argument lines, body() for the status,
// the result line. failure() is called inside the handler of an exception
// from any of them (it may rethrow to look at it) and gives the status then.
template <class Status, class Arguments, class Body, class Failure>
Status frame(const origin& at, Arguments&& arguments, Body&& body, Failure&& failure) noexcept
{
    try {
        write(at, at.line, "call");
        arguments();
        const Status status = body();
        write(at, at.line, "result: ", status);
        return status;
    } catch (...) {
        return failure();
    }
}

// An entry point the library does not offer: the call and result lines, no
// argument lines and no checks; the same status when a line cannot be
// written.
template <class Status> Status unsupported(const origin& at, Status status) noexcept
{
    try {
        write(at, at.line, "call");
        write(at, at.line, "result: ", status);
    } catch (...) {
        // The status stands without its lines.
    }
    return status;
}

} // namespace entry

// The entry point this is written in.
#define ENTRY_ORIGIN (::entry::origin{source_file_name(__FILE__), __LINE__, __func__})

// Records the entry point as entry_point_, for the lines of its lambdas.
#define ENTRY_POINT() const ::entry::origin entry_point_ = ENTRY_ORIGIN

// One line of the entry point recorded by ENTRY_POINT(), from its lambdas.
#define ENTRY_LOG(...) ::entry::write(entry_point_, __LINE__, __VA_ARGS__)
