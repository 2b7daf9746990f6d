// The pipe client against named pipes, the Windows form of the failure rows:
// the real CreateFileA, Asio's stream handle and FlushFileBuffers, with a
// pipe served by a thread of the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ios>
#include <type_traits>

#include <boost/archive/archive_exception.hpp>
#include <boost/system/system_error.hpp>

#include "expect_open_failure.h"
#include "ipc_client.h"
#include "windows/named_pipe_server.h"
#include "wire_bytes.h"

namespace {

using standin::named_pipe_server;
using testing::StartsWith;

// Drops get_certificates' result so expect_open_failure can call it with just the stream.
const auto certificates = [](ipc::stream& s) { get_certificates(s); };

// ERROR_BROKEN_PIPE and ERROR_NO_DATA: the server's end is closed or closing.
constexpr int broken_pipe = 109;
constexpr int pipe_closing = 232;

// The request as get_certificates sends it; the server reads exactly this many bytes before
// acting.
const wire::bytes get_cert_request = wire::concat(wire::header, wire::hex("01 01 00 00 00 00 00"));
// A canned answer with no certificates, which get_certificates returns as an empty list.
const wire::bytes no_certs_response =
    wire::concat(wire::header, wire::hex("01 01 00 00 01 01 00 00 00 00 00 00"));

class named_pipe_client : public testing::Test {
protected:
    // Failbit and badbit throw, so a failed flush surfaces as std::ios_base::failure, which is
    // caught below.
    named_pipe_client() { s.exceptions(std::ios::failbit | std::ios::badbit); }
    ipc::stream s;
};

TEST_F(named_pipe_client, the_pipe_is_named_in_the_pipe_namespace)
{
    EXPECT_EQ(ipc::pipe_name(), "\\\\.\\pipe\\t7hqm2xo9wrelu4dnc8fzb6yai3kpgs1");
}

TEST_F(named_pipe_client, an_answering_server_is_read_byte_for_byte)
{
    named_pipe_server server(ipc::pipe_name(), named_pipe_server::fault::answer,
                             get_cert_request.size(), no_certs_response);
    // The stream is closed after a completed exchange.
    EXPECT_TRUE(get_certificates(s).empty());
    EXPECT_FALSE(s.is_open());
    EXPECT_TRUE(get_certificates(s).empty()) << "the next exchange connects anew";
}

TEST_F(named_pipe_client, no_pipe_is_pipe_not_found)
{
    expect_open_failure(s, certificates, ipc::error_code::pipe_not_found,
                        "[ipc::exception] \"CreateFileA\" | code: pipe_not_found");
    // With no pipe at all, the presence test reports no server.
    EXPECT_FALSE(ipc::is_server_running());
}

TEST_F(named_pipe_client, every_instance_taken_is_pipe_busy_at_once)
{
    // Every pipe instance is held, so opening fails at once instead of waiting for a free one.
    standin::busy_pipe busy(ipc::pipe_name());
    expect_open_failure(s, certificates, ipc::error_code::pipe_busy,
                        "[ipc::exception] \"CreateFileA\" | code: pipe_busy");
    // The presence test counts a busy pipe as there.
    EXPECT_TRUE(ipc::is_server_running());
}

TEST_F(named_pipe_client, a_server_closing_without_reading_fails_the_write)
{
    named_pipe_server server(ipc::pipe_name(), named_pipe_server::fault::close_at_first_byte);
    // Far more bytes than the server lets arrive before it closes.
    try {
        // 8192 bytes, far more than reach the server before it closes, so the write itself fails.
        get_signature(s, ipc::mechanism_pkcs1_v15{}, std::vector<std::byte>(8192, std::byte{0x5a}));
        FAIL() << "no exception";
    } catch (const boost::system::system_error& e) {
        EXPECT_THAT(e.what(), StartsWith("write: "));
        // Which of the two codes appears depends on how far the server's close has gone.
        EXPECT_THAT(e.code().value(), testing::AnyOf(broken_pipe, pipe_closing));
    }
    EXPECT_FALSE(s.is_open());
}

TEST_F(named_pipe_client, a_server_closing_after_the_request_fails_the_flush_or_the_read)
{
    named_pipe_server server(ipc::pipe_name(), named_pipe_server::fault::close_after_request,
                             get_cert_request.size());
    try {
        get_certificates(s);
        FAIL() << "no exception";
    } catch (const boost::system::system_error& e) {
        // ReadFile on a pipe its server closed: ERROR_BROKEN_PIPE.
        EXPECT_THAT(e.what(), StartsWith("read: "));
        EXPECT_EQ(e.code().value(), broken_pipe);
    } catch (const std::ios_base::failure&) {
        // FlushFileBuffers met the close first.
    }
    EXPECT_FALSE(s.is_open());
}

TEST_F(named_pipe_client, a_response_cut_off_is_never_a_partial_result)
{
    // The answer loses its last two bytes; the read fails on the closed pipe and no partial list
    // is returned.
    const wire::bytes cut(no_certs_response.begin(), no_certs_response.end() - 2);
    named_pipe_server server(ipc::pipe_name(), named_pipe_server::fault::answer,
                             get_cert_request.size(), cut);
    try {
        get_certificates(s);
        FAIL() << "no exception";
    } catch (const boost::system::system_error& e) {
        EXPECT_THAT(e.what(), StartsWith("read: "));
        EXPECT_EQ(e.code().value(), broken_pipe);
    }
    EXPECT_FALSE(s.is_open());
}

TEST_F(named_pipe_client, a_server_of_another_user_is_refused_before_a_byte_is_written)
{
    // Always skipped, so nothing here is exercised.
    GTEST_SKIP() << "needs a pipe server run by another Windows user; Wine has only one";
}

} // namespace
