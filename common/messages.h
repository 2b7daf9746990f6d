// The messages exchanged with the local server over its pipe, and the
// exception that carries the local server's errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include <boost/variant.hpp>

namespace boost::serialization {
class access;
}

// Every binary field of the messages.
struct buffer {
    std::vector<std::byte> data;

    friend bool operator==(const buffer&, const buffer&) = default;
};

namespace ipc {

enum class error_code : std::int32_t {
    no_error = 0,
    pipe_not_found = 1,
    pipe_busy = 2,
    user_canceled_login = 3,
    user_canceled_auth = 4,
    stop_requested = 5,
    auth_failed = 6,
    http_unauthorized = 7,
    http_not_found = 8,
    http_app_update_required = 9,
    general_error = 10,
};

// "no_error" ... "general_error"; "unknown" for any other value.
std::string_view error_code_name(error_code code) noexcept;

class exception : public std::exception {
public:
    exception() = default;
    // A locally raised error:
    // [ipc::exception] "<message>" | code: <name of the code>
    exception(const std::string& message, error_code code);

    // A failure of a call to the local server that is neither the server's
    // nor the pipe's own: general_error, under the failure's own text.
    static exception general_failure(std::string text);

    const char* what() const noexcept override { return text_.c_str(); }
    error_code code() const noexcept { return code_; }

private:
    friend class boost::serialization::access;
    template <class Archive> void serialize(Archive& ar, unsigned int version);

    std::string text_;
    error_code code_ = error_code::no_error;
};

struct request_get_cert {
    friend bool operator==(const request_get_cert&, const request_get_cert&) = default;
};

struct mechanism_pkcs1_v15 {
    friend bool operator==(const mechanism_pkcs1_v15&, const mechanism_pkcs1_v15&) = default;
};

struct mechanism_pkcs1_pss {
    std::string hash_alg;
    std::string mgf;
    std::int32_t salt_len = 0;

    friend bool operator==(const mechanism_pkcs1_pss&, const mechanism_pkcs1_pss&) = default;
};

using mechanism = boost::variant<mechanism_pkcs1_v15, mechanism_pkcs1_pss>;

struct request_sign {
    ipc::mechanism mechanism;
    buffer data;

    friend bool operator==(const request_sign&, const request_sign&) = default;
};

using request = boost::variant<request_get_cert, request_sign>;

struct cert {
    buffer id;
    buffer value;
    buffer issuer;
    buffer serial;
    buffer subject;
    buffer modulus;
    buffer exponent;

    friend bool operator==(const cert&, const cert&) = default;
};

struct response_error {
    ipc::exception error;
};

struct response_get_cert {
    std::vector<cert> certs;

    friend bool operator==(const response_get_cert&, const response_get_cert&) = default;
};

struct response_sign {
    buffer signature;

    friend bool operator==(const response_sign&, const response_sign&) = default;
};

using response = boost::variant<response_error, response_get_cert, response_sign>;

// Takes the expected success alternative out of a response. An error
// response throws its ipc::exception unchanged; the other success
// alternative throws std::logic_error("got unexpected response type").
// Operations see both through rethrow_as_server_failure below.
template <class Expected> Expected check_response(response&& r);

template <> response_get_cert check_response<response_get_cert>(response&& r);
template <> response_sign check_response<response_sign>(response&& r);

// Called inside a handler: rethrows the failure being handled in the one
// form the operations answer, an ipc::exception whose code names an error.
// The server's and the pipe's own errors keep text and code, except that an
// error answer naming no error (code 0) becomes general_error: it is still a
// failure. Any other standard exception (a broken stream, an answer that
// cannot be read or is not the one asked for, memory running out on the way)
// becomes general_error under its own text, so the line that logs it does
// not change.
[[noreturn]] void rethrow_as_server_failure();

} // namespace ipc
