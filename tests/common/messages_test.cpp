// The message types' own behaviour: error texts and the response check.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "ipc_client.h"
#include "messages.h"

namespace {

TEST(ipc_exception, local_errors_name_the_call_and_the_code)
{
    // Every code from 0 to 11 with its name, plus 42 and -1, which lie outside the named range and
    // print "unknown".
    const struct {
        std::int32_t code;
        const char* name;
    } cases[] = {{0, "no_error"},           {1, "pipe_not_found"},
                 {2, "pipe_busy"},          {3, "user_canceled_login"},
                 {4, "user_canceled_auth"}, {5, "stop_requested"},
                 {6, "auth_failed"},        {7, "http_unauthorized"},
                 {8, "http_not_found"},     {9, "http_app_update_required"},
                 {10, "general_error"},     {11, "unknown"},
                 {42, "unknown"},           {-1, "unknown"}};
    for (const auto& c : cases) {
        // what() is built from a fixed prefix, the quoted call name and the code's name.
        const ipc::exception e("CreateFileA", static_cast<ipc::error_code>(c.code));
        EXPECT_EQ(std::string(e.what()),
                  std::string("[ipc::exception] \"CreateFileA\" | code: ") + c.name);
        // code() keeps the raw value even when it has no name, such as 42 or -1.
        EXPECT_EQ(static_cast<std::int32_t>(e.code()), c.code);
    }
}

TEST(ipc_exception, default_is_empty_with_code_zero_and_copies_keep_both)
{
    // A default exception has empty text and code no_error, the same as an error response's
    // preset.
    const ipc::exception empty;
    EXPECT_STREQ(empty.what(), "");
    EXPECT_EQ(empty.code(), ipc::error_code::no_error);

    ipc::exception e("CreateFileA", ipc::error_code::pipe_busy);
    ipc::exception copy = e;
    // Both the copy and the moved-to object keep text and code; the moved-from e is not examined.
    ipc::exception moved = std::move(e);
    EXPECT_STREQ(copy.what(), "[ipc::exception] \"CreateFileA\" | code: pipe_busy");
    EXPECT_STREQ(moved.what(), copy.what());
    EXPECT_EQ(moved.code(), ipc::error_code::pipe_busy);
}

// One certificate, so the returned alternative can be told apart from an empty one.
ipc::response certs_response()
{
    ipc::cert c;
    c.id.data = {std::byte{1}};
    return ipc::response_get_cert{{c}};
}

ipc::response sign_response()
{
    // A signature of the single byte 0x5a.
    return ipc::response_sign{{{std::byte{0x5a}}}};
}

TEST(check_response, returns_the_expected_alternative)
{
    EXPECT_EQ(ipc::check_response<ipc::response_get_cert>(certs_response()).certs.size(), 1u);
    // An empty certificate list is still a valid answer and comes back as is.
    EXPECT_TRUE(
        ipc::check_response<ipc::response_get_cert>(ipc::response_get_cert{}).certs.empty());
    EXPECT_EQ(ipc::check_response<ipc::response_sign>(sign_response()).signature.data,
              std::vector<std::byte>{std::byte{0x5a}});
}

TEST(check_response, the_other_success_alternative_is_a_logic_error)
{
    try {
        // Asking for one success type while holding the other throws std::logic_error, not
        // ipc::exception.
        ipc::check_response<ipc::response_get_cert>(sign_response());
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "got unexpected response type");
    }
    try {
        ipc::check_response<ipc::response_sign>(certs_response());
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "got unexpected response type");
    }
}

TEST(check_response, an_error_response_throws_its_exception_unchanged)
{
    // The preset of an exchange: empty text, code 0.
    for (bool want_certs : {true, false}) {
        try {
            // The exception held in the error alternative is thrown as it stands, even with empty
            // text and no_error.
            if (want_certs)
                ipc::check_response<ipc::response_get_cert>(ipc::response_error{});
            else
                ipc::check_response<ipc::response_sign>(ipc::response_error{});
            FAIL() << "no exception";
        } catch (const ipc::exception& e) {
            EXPECT_STREQ(e.what(), "");
            EXPECT_EQ(e.code(), ipc::error_code::no_error);
        }
    }
    // An error response carrying a specific call name and code, to show both survive the rethrow.
    ipc::response local = ipc::response_error{ipc::exception("x", ipc::error_code::http_not_found)};
    try {
        ipc::check_response<ipc::response_sign>(std::move(local));
        FAIL() << "no exception";
    } catch (const ipc::exception& e) {
        EXPECT_STREQ(e.what(), "[ipc::exception] \"x\" | code: http_not_found");
        EXPECT_EQ(e.code(), ipc::error_code::http_not_found);
    }
}

// The one form of a failed server call: what reaches an operation.
TEST(call_server, every_failure_leaves_as_an_ipc_exception_naming_an_error)
{
    // Runs call_server on the callable and returns the caught ipc::exception's text and code; when
    // nothing is thrown it records a failure and returns an empty pair.
    const auto failure_of = [](auto&& call) {
        try {
            ipc::call_server(call);
        } catch (const ipc::exception& e) {
            return std::pair<std::string, ipc::error_code>(e.what(), e.code());
        }
        ADD_FAILURE() << "no ipc::exception";
        return std::pair<std::string, ipc::error_code>();
    };
    using ipc::error_code;
    using result = std::pair<std::string, error_code>;
    // An ipc::exception passes through call_server unchanged.
    EXPECT_EQ(
        failure_of([]() -> int { throw ipc::exception("CreateFileA", error_code::pipe_busy); }),
        result("[ipc::exception] \"CreateFileA\" | code: pipe_busy", error_code::pipe_busy));
    // An error answer that names no error is still a failure.
    EXPECT_EQ(failure_of([]() -> int {
                  // A thrown exception with code no_error leaves as general_error while its empty
                  // text is kept.
                  return ipc::check_response<ipc::response_sign>(ipc::response_error{})
                      .signature.data.size();
              }),
              result("", error_code::general_error));
    EXPECT_EQ(
        failure_of([]() -> int {
            // The logic_error's text is kept, and the code becomes general_error.
            return ipc::check_response<ipc::response_get_cert>(ipc::response_sign{}).certs.size();
        }),
        result("got unexpected response type", error_code::general_error));
    // Any other standard exception is wrapped the same way, keeping its what().
    EXPECT_EQ(failure_of([]() -> int { throw std::bad_alloc(); }),
              result("std::bad_alloc", error_code::general_error));
    // Without a throw, call_server returns the callable's value.
    EXPECT_EQ(ipc::call_server([] { return 7; }), 7);
}

} // namespace
