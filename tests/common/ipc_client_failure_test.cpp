// Every way an exchange with the local server can fail, reproduced with the
// stand-in server, and what reaches the caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <type_traits>

#include <boost/archive/archive_exception.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/system_error.hpp>

#include "expect_open_failure.h"
#include "pipe_client_fixture.h"
#include "wire_bytes.h"

namespace {

// Hands the environment to googletest, which owns it and runs its set-up before any test; the
// pointer is kept only so that the call happens during static initialisation.
const auto* const environment = testing::AddGlobalTestEnvironment(new pipe_namespace_environment);

using testing::StartsWith;

// Wraps get_certificates as the exchange that expect_open_failure runs against a stream that
// cannot connect.
const auto certificates = [](ipc::stream& s) { get_certificates(s); };

// --- failures ----------------------------------------------------------------

// Runs one exchange, expects it to fail, and checks the stream is closed
// and usable again afterwards.
template <class Exception, class Check>
void expect_failure(standin::local_server& server, ipc::stream& s, bool want_certs, Check check)
{
    // Exception is the type the error must have, and Check receives it as that type; want_certs
    // picks a certificate request, otherwise a PKCS#1 v1.5 signature request over 51 bytes.
    try {
        if (want_certs)
            get_certificates(s);
        else
            get_signature(s, ipc::mechanism_pkcs1_v15{}, some_bytes(51));
        // Reached only when the exchange returned normally, which fails the test.
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        // With std::exception itself no cast is needed and check sees the base type, so one check
        // can cover cases whose errors differ in type, as the malformed answers do.
        if constexpr (std::is_same_v<Exception, std::exception>) {
            check(e);
        } else if (const auto* expected = dynamic_cast<const Exception*>(&e)) {
            check(*expected);
        } else {
            // Any other std::exception fails the test with its dynamic type name; exceptions not
            // derived from std::exception are not caught here.
            ADD_FAILURE() << "unexpected " << typeid(e).name() << ": " << e.what();
        }
    }
    EXPECT_FALSE(s.is_open());
    // Only once the server answers normally again can the next exchange show that the same stream
    // reconnects; a normal server returns two certificates.
    server.answer_normally();
    EXPECT_EQ(get_certificates(s).size(), 2u) << "the next exchange connects anew";
}

TEST(pipe_client_without_server, no_socket_is_pipe_not_found)
{
    ipc::stream s;
    // The stream is set to throw on failbit and badbit, so failures reach the caller as
    // exceptions.
    s.exceptions(std::ios::failbit | std::ios::badbit);
    expect_open_failure(s, certificates, ipc::error_code::pipe_not_found,
                        "[ipc::exception] \"CreateFileA\" | code: pipe_not_found");
}

TEST(pipe_client_without_server, socket_without_listener_is_pipe_not_found)
{
    {
        // A socket file that nobody listens on any more.
        boost::asio::io_context io;
        // The acceptor is bound but never listens, and closing it at the end of the block leaves
        // its socket file behind, so connecting is refused rather than finding nothing; the client
        // still reports pipe_not_found.
        boost::asio::local::stream_protocol::acceptor stale(io);
        stale.open();
        stale.bind(ipc::pipe_name());
    }
    ipc::stream s;
    s.exceptions(std::ios::failbit | std::ios::badbit);
    expect_open_failure(s, certificates, ipc::error_code::pipe_not_found,
                        "[ipc::exception] \"CreateFileA\" | code: pipe_not_found");
    // Removed so the leftover file does not reach later tests in the namespace.
    std::filesystem::remove(ipc::pipe_name());
}

TEST_F(pipe_client, every_slot_taken_is_pipe_busy_at_once)
{
    // With every slot held, the open fails with pipe_busy rather than pipe_not_found.
    server.hold_all_slots(true);
    expect_open_failure(
        s,
        [](ipc::stream& stream) {
            get_signature(stream, ipc::mechanism_pkcs1_v15{}, some_bytes(51));
        },
        ipc::error_code::pipe_busy, "[ipc::exception] \"CreateFileA\" | code: pipe_busy");
    // The presence test counts a busy pipe as there.
    EXPECT_TRUE(ipc::is_server_running());
    // Releasing the slots lets the same stream complete an ordinary exchange.
    server.hold_all_slots(false);
    EXPECT_EQ(get_certificates(s).size(), 2u);
}

TEST_F(pipe_client, server_closing_without_reading_fails_the_write_without_sigpipe)
{
    server.close_without_reading();
    // More than the socket buffers hold, so the write must meet the close.
    try {
        get_signature(s, ipc::mechanism_pkcs1_v15{}, some_bytes(1 << 20));
        ADD_FAILURE() << "no exception";
    } catch (const boost::system::system_error& e) {
        // The message starts with the name of the failing operation; the test getting this far
        // shows that the write did not raise a process-ending SIGPIPE.
        EXPECT_THAT(e.what(), StartsWith("write: "));
        // A peer that closed with our bytes unread resets the connection;
        // one that closed before they arrived gives a broken pipe.
        EXPECT_THAT(e.code().value(), testing::AnyOf(EPIPE, ECONNRESET));
    }
    EXPECT_FALSE(s.is_open());
    server.answer_normally();
    EXPECT_EQ(get_certificates(s).size(), 2u);
}

TEST_F(pipe_client, server_resetting_after_the_request_fails_the_read)
{
    server.reset_after_request();
    // A reset after the request reaches the client while it waits for the answer, so the read
    // fails with a system_error carrying ECONNRESET.
    expect_failure<boost::system::system_error>(server, s, true, [](const auto& e) {
        EXPECT_THAT(e.what(), StartsWith("read: "));
        EXPECT_EQ(e.code().value(), ECONNRESET);
    });
}

TEST_F(pipe_client, server_closing_after_the_request_is_an_input_stream_error)
{
    server.read_and_close();
    // An orderly close instead ends the stream while the answer is read, and the archive reports
    // it as input_stream_error, not the socket as a system_error.
    expect_failure<boost::archive::archive_exception>(server, s, false, [](const auto& e) {
        EXPECT_EQ(e.code, boost::archive::archive_exception::input_stream_error);
        EXPECT_STREQ(e.what(), "input stream error");
    });
}

// label names the test instance, answer holds the exact bytes the server sends, and what is the
// message the caller's exception must carry.
struct raw_case {
    const char* label;
    wire::bytes answer;
    const char* what;
};

// Lets googletest print a case by its label rather than by its bytes.
std::ostream& operator<<(std::ostream& os, const raw_case& c)
{
    return os << c.label;
}

// Takes the bytes by value and keeps the first n; for example cut(full_signature,
// full_signature.size() - 1) drops only the last byte.
wire::bytes cut(wire::bytes b, std::size_t n)
{
    b.resize(n);
    return b;
}

// A complete, well-formed signing answer with 256 bytes of 0x11, which the truncated cases cut
// short.
const wire::bytes full_signature =
    standin::encode_response(ipc::response_sign{{std::vector<std::byte>(256, std::byte{0x11})}});

class malformed_answer : public pipe_client, public testing::WithParamInterface<raw_case> {};

TEST_P(malformed_answer, fails_the_exchange_with_the_archive_error)
{
    // answer_raw sends these bytes in place of an encoded answer.
    server.answer_raw(GetParam().answer);
    // The signature request is sent, and an exception of any type passes as long as its message
    // matches.
    expect_failure<std::exception>(server, s, false,
                                   [](const auto& e) { EXPECT_STREQ(e.what(), GetParam().what); });
}

// Each case also gets expect_failure's checks that the stream closes and that a normal exchange
// follows. An empty answer, a header alone, answers cut short, and a count larger than the bytes
// that follow all end in "input stream error". A count no vector can hold is reported as "vector
// too long". The last argument names each instance by its label.
INSTANTIATE_TEST_SUITE_P(
    answers, malformed_answer,
    testing::Values(
        raw_case{"nothing", {}, "input stream error"},
        raw_case{"header_only", wire::header, "input stream error"},
        raw_case{"cut_in_the_middle", cut(full_signature, 200), "input stream error"},
        raw_case{"cut_before_the_last_byte", cut(full_signature, full_signature.size() - 1),
                 "input stream error"},
        raw_case{"garbage", wire::hex("47 45 54 20 2f 20 48 54 54 50 2f 31 2e 31 0d 0a"),
                 "integer cannot be represented"},
        raw_case{"another_archive", wire::hex("01 03 47 45 54 01 13 00 00"), "invalid signature"},
        raw_case{
            "huge_count_in_a_short_answer",
            wire::concat(wire::header,
                         wire::hex("01 01 00 00 01 02 00 00 00 00 00 00 08 00 00 00 00 00 00 00 "
                                   "70 00 01 5a")),
            "input stream error"},
        raw_case{
            "count_no_vector_can_hold",
            wire::concat(
                wire::header,
                wire::hex("01 01 00 00 01 02 00 00 00 00 00 00 08 ff ff ff ff ff ff ff ff 00")),
            "vector too long"},
        raw_case{"tag_out_of_range", wire::concat(wire::header, wire::hex("01 01 00 00 01 03")),
                 "unsupported version"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(pipe_client, error_answers_throw_the_servers_exception_unchanged)
{
    // The codes include zero, one outside the listed range and a negative one, and one text is
    // empty; each must reach the caller unchanged.
    const struct {
        std::int32_t code;
        const char* text;
    } cases[] = {{0, "nothing wrong?"},
                 {3, "login cancelled"},
                 {4, ""},
                 {5, "stop"},
                 {6, "denied"},
                 {7, "401"},
                 {8, "404"},
                 {9, "update me"},
                 {10, "general"},
                 {42, "unknown code"},
                 {-5, "negative"}};
    for (const auto& c : cases) {
        // Both request kinds are tried for every code.
        for (bool want_certs : {true, false}) {
            // Set again before each exchange, so every attempt receives an error answer.
            server.answer_error(c.code, c.text);
            try {
                if (want_certs)
                    get_certificates(s);
                else
                    get_signature(s, ipc::mechanism_pkcs1_v15{}, some_bytes(51));
                ADD_FAILURE() << "no exception for " << c.code;
            } catch (const ipc::exception& e) {
                EXPECT_STREQ(e.what(), c.text);
                EXPECT_EQ(static_cast<std::int32_t>(e.code()), c.code);
            }
            // An error answer also leaves the stream closed.
            EXPECT_FALSE(s.is_open());
        }
    }
}

TEST_F(pipe_client, the_other_success_answer_is_a_logic_error)
{
    // A signature answer to a certificate request, and then an empty certificate list to a
    // signature request, are each the wrong kind of success answer.
    server.answer_signature(some_bytes(256));
    expect_failure<std::logic_error>(server, s, true, [](const auto& e) {
        EXPECT_STREQ(e.what(), "got unexpected response type");
    });
    server.answer_certificates({});
    expect_failure<std::logic_error>(server, s, false, [](const auto& e) {
        EXPECT_STREQ(e.what(), "got unexpected response type");
    });
}

TEST_F(pipe_client, an_answer_with_a_negative_tag_is_the_empty_error)
{
    // An answer whose tag is below zero is taken as an error answer with empty text and the
    // no_error code.
    server.answer_raw(wire::concat(wire::header, wire::hex("01 01 00 00 ff 01")));
    expect_failure<ipc::exception>(server, s, true, [](const auto& e) {
        EXPECT_STREQ(e.what(), "");
        EXPECT_EQ(e.code(), ipc::error_code::no_error);
    });
}

// --- another user's socket ------------------------------------------------------

#ifdef STANDIN_SERVER
TEST(pipe_client_other_user, a_socket_served_by_another_user_is_refused)
{
    // Skipped when setpriv is not on the PATH.
    if (std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "setpriv not available";
    // Switching users needs root; the probe runs true under the other ids to confirm that setpriv
    // can do it here.
    if (std::system("test \"$(id -u)\" = 0") != 0 ||
        std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot start a server as another user here";

    // The server runs as nobody in our pipe namespace.
    std::filesystem::permissions(runtime_dir(), std::filesystem::perms::all);
    // The server's output goes to this file, and its first line tells when the server is ready.
    const auto out = runtime_dir() / "server.out";
    // The trailing & puts the server in the background so that std::system returns at once, and $!
    // stores its process id for the kill at the end.
    const std::string start = "setpriv --reuid=65534 --regid=65534 --clear-groups " +
                              std::string(STANDIN_SERVER) + " --keys 1 --cert-dir " +
                              (runtime_dir() / "certs").string() + " > " + out.string() +
                              " 2>&1 & echo $! > " + (runtime_dir() / "server.pid").string();
    ASSERT_EQ(std::system(start.c_str()), 0);
    bool ready = false;
    // Polls up to 300 times at 100 ms, about 30 seconds in all, reopening the file each round to
    // see new output.
    for (int i = 0; i < 300 && !ready; ++i) {
        std::ifstream in(out);
        std::string line;
        ready = std::getline(in, line) && line == "ready";
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(ready);

    ipc::stream s;
    s.exceptions(std::ios::failbit | std::ios::badbit);
    // The socket belongs to another user, so the open fails with EACCES as a system_error, not as
    // ipc::exception.
    try {
        get_certificates(s);
        ADD_FAILURE() << "no exception";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code().value(), EACCES);
        EXPECT_THAT(e.what(), StartsWith("CreateFileA: "));
    }
    EXPECT_FALSE(s.is_open());
    // Stops the server by its stored process id.
    std::system(("kill $(cat " + (runtime_dir() / "server.pid").string() + ")").c_str());
    // Waits up to 100 rounds of 50 ms for the pipe's file to go, so that later tests start without
    // it; nothing fails if it stays.
    for (int i = 0; i < 100 && std::filesystem::exists(ipc::pipe_name()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}
#endif

} // namespace
