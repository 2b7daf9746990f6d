/*
 * Names error codes, builds the text of ipc::exception, pulls the expected success alternative out
 * of a response variant, and turns any failure of a server call into an ipc::exception with a
 * nonzero code.
 */
#include "messages.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace ipc {

std::string_view error_code_name(error_code code) noexcept
{
    static constexpr std::array<std::string_view, 11> names = {
        "no_error",           "pipe_not_found",           "pipe_busy",     "user_canceled_login",
        "user_canceled_auth", "stop_requested",           "auth_failed",   "http_unauthorized",
        "http_not_found",     "http_app_update_required", "general_error",
    };
    // The enum value is the array index, so the order must follow error_code: 2 gives "pipe_busy",
    // while -1 or 11 give "unknown".
    const auto i = static_cast<std::int32_t>(code);
    if (i < 0 || i >= static_cast<std::int32_t>(names.size()))
        return "unknown";
    return names[static_cast<std::size_t>(i)];
}

exception::exception(const std::string& message, error_code code)
    : text_("[ipc::exception] \"" + message + "\" | code: " + std::string(error_code_name(code))),
      code_(code)
{
}

exception exception::general_failure(std::string text)
{
    // The text is set directly, bypassing the formatting constructor, so it stays exactly the
    // failure's own what().
    exception e;
    e.text_ = std::move(text);
    e.code_ = error_code::general_error;
    return e;
}

namespace {

template <class Expected> Expected take(response&& r)
{
    if (auto* error = boost::get<response_error>(&r))
        throw std::move(error->error);
    if (auto* expected = boost::get<Expected>(&r))
        return std::move(*expected);
    throw std::logic_error("got unexpected response type");
}

} // namespace

template <> response_get_cert check_response<response_get_cert>(response&& r)
{
    return take<response_get_cert>(std::move(r));
}

template <> response_sign check_response<response_sign>(response&& r)
{
    return take<response_sign>(std::move(r));
}

[[noreturn]] void rethrow_as_server_failure()
{
    try {
        throw;
    } catch (const exception& e) {
        // An error with a real code is rethrown as the same object; only code 0 is rewrapped,
        // keeping its formatted text.
        if (e.code() != error_code::no_error)
            throw;
        throw exception::general_failure(e.what());
    } catch (const std::exception& e) {
        throw exception::general_failure(e.what());
    }
}

} // namespace ipc
