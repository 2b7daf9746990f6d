// The pipe relay under Wine: what a client gets through the named pipe is
// byte for byte what the Linux stand-in answers on loopback TCP, under
// every fault, one connection or many; busy and not found are the pipe's.
//
// Needs the stand-in running on the Linux side: scripts/test-windows starts
// one (through scripts/with-standin-tcp, which gives its ports in the
// environment); without it the tests fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <boost/asio/write.hpp>

// After Asio, which brings in winsock2.h before windows.h as it must.
#include <windows.h>

#include "hex_text.h"
#include "pipe_relay.h"
#include "standin_control_client.h"
#include "standin_given.h"
#include "wire_bytes.h"

namespace {

namespace asio = boost::asio;
using wire::bytes;

// The golden get-certificates and PKCS#1 v1.5 sign requests.
const bytes get_cert_request = wire::concat(wire::header, wire::hex("01 01 00 00 00 00 00"));
const bytes sign_request = wire::concat(
    wire::header,
    wire::hex(
        "01 01 00 00 01 01 00 00 01 01 00 01 01 00 00 00 00 00 00 00 01 03 00 00 01 7f 01 ff"));

struct pipe_result {
    DWORD open_error = 0; // CreateFileA's error; 0 when the pipe opened
    bytes answer;
    DWORD end_error = 0; // the error that ended the reads
};

// One exchange as the pipe client makes it: CreateFileA with its flags, a
// byte per write, reads until the server's end.
pipe_result pipe_exchange(const bytes& request, bool read_answer = true)
{
    pipe_result r;
    const HANDLE h = ::CreateFileA(relay::local_server_pipe, GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, OPEN_EXISTING, 0x40110000, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        r.open_error = ::GetLastError();
        return r;
    }
    asio::io_context io;
    asio::windows::stream_handle pipe(io, h);
    boost::system::error_code ec;
    for (const auto b : request) {
        pipe.write_some(asio::buffer(&b, 1), ec);
        if (ec) {
            r.end_error = static_cast<DWORD>(ec.value());
            return r;
        }
    }
    if (!read_answer)
        return r;
    std::uint8_t chunk[65536];
    while (!ec) {
        const std::size_t n = pipe.read_some(asio::buffer(chunk), ec);
        r.answer.insert(r.answer.end(), chunk, chunk + n);
    }
    r.end_error = static_cast<DWORD>(ec.value());
    return r;
}

// The same exchange straight to the stand-in, for the reference.
bytes tcp_exchange(const bytes& request)
{
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(
        asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), relay::standin_tcp_port()));
    asio::write(socket, asio::buffer(request));
    bytes answer;
    std::uint8_t chunk[65536];
    boost::system::error_code ec;
    while (!ec) {
        const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        answer.insert(answer.end(), chunk, chunk + n);
    }
    return answer;
}

class pipe_relay_test : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(relay::standin_given());
        control = std::make_unique<relay::standin_control>(relay::standin_control_port());
        control->send("normal");
        pipe = std::make_unique<relay::pipe_relay>(relay::standin_tcp_port());
    }
    void TearDown() override
    {
        pipe.reset();
        if (control)
            control->send("normal");
    }

    std::unique_ptr<relay::standin_control> control;
    std::unique_ptr<relay::pipe_relay> pipe;
};

TEST_F(pipe_relay_test, relays_requests_and_answers_byte_for_byte)
{
    for (const bytes* request : {&get_cert_request, &sign_request}) {
        const auto r = pipe_exchange(*request);
        ASSERT_EQ(r.open_error, 0u);
        EXPECT_EQ(r.end_error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
        // What the stand-in received is exactly what was written.
        EXPECT_EQ(control->send("last-request"), "ok " + test_support::hex_text(*request));
        EXPECT_GT(r.answer.size(), 256u);
        EXPECT_EQ(r.answer, tcp_exchange(*request));
    }
    EXPECT_EQ(pipe->connections_relayed(), 2u);
}

TEST_F(pipe_relay_test, relays_every_fault_of_the_stand_in)
{
    // The pipe client sees any end of the stand-in as the pipe closed: on
    // its next read, or on a write when the stand-in went before the
    // request was all written (ERROR_NO_DATA).
    struct {
        const char* command;
        bool answered; // false: the stand-in ends without an answer
        bool may_end_writing;
    } const cases[] = {
        {"error 0 ", true, false},
        {"error 3 login cancelled", true, false},
        {"error 10 general error", true, false},
        {"error 11 out of range", true, false},
        {"error -1 negative", true, false},
        {"raw 0116", true, false},
        {"signature 5a00", true, false},
        {"read-and-close", false, false},
        {"reset-after-request", false, false},
        {"close-without-reading", false, true},
    };
    for (const auto& c : cases) {
        control->send(c.command);
        const auto r = pipe_exchange(get_cert_request);
        ASSERT_EQ(r.open_error, 0u) << c.command;
        const DWORD expected_end =
            c.may_end_writing && r.end_error == ERROR_NO_DATA ? ERROR_NO_DATA : ERROR_BROKEN_PIPE;
        EXPECT_EQ(r.end_error, expected_end) << c.command;
        const bytes expected = c.answered ? tcp_exchange(get_cert_request) : bytes{};
        EXPECT_EQ(r.answer, expected) << c.command;
    }
}

TEST_F(pipe_relay_test, serves_connection_after_connection_and_side_by_side)
{
    const bytes expected = tcp_exchange(get_cert_request);
    for (int i = 0; i < 20; ++i) {
        // Every other client goes away without reading: the relay keeps serving.
        const auto r = pipe_exchange(get_cert_request, i % 2 == 0);
        ASSERT_EQ(r.open_error, 0u) << i;
        EXPECT_EQ(r.answer, i % 2 == 0 ? expected : bytes{}) << i;
    }

    std::vector<std::thread> clients;
    std::vector<int> matched(8, 0);
    for (std::size_t t = 0; t < matched.size(); ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                const auto r = pipe_exchange(get_cert_request);
                // Side by side, a client may find every instance taken for
                // a moment, as with the real server.
                if (r.open_error == ERROR_PIPE_BUSY) {
                    --i;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                matched[t] += r.open_error == 0 && r.answer == expected;
            }
        });
    for (auto& c : clients)
        c.join();
    for (std::size_t t = 0; t < matched.size(); ++t)
        EXPECT_EQ(matched[t], 5) << t;
}

TEST_F(pipe_relay_test, busy_and_not_found_are_the_pipes_own)
{
    pipe->hold_all_instances(true);
    EXPECT_EQ(pipe_exchange(get_cert_request).open_error, static_cast<DWORD>(ERROR_PIPE_BUSY));
    pipe->hold_all_instances(false);
    EXPECT_EQ(pipe_exchange(get_cert_request).answer, tcp_exchange(get_cert_request));

    pipe.reset();
    EXPECT_EQ(pipe_exchange(get_cert_request).open_error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    pipe = std::make_unique<relay::pipe_relay>(relay::standin_tcp_port());
    EXPECT_EQ(pipe_exchange(get_cert_request).open_error, 0u);
}

TEST_F(pipe_relay_test, a_second_relay_on_the_same_pipe_is_refused)
{
    EXPECT_THROW(relay::pipe_relay second(relay::standin_tcp_port()), std::system_error);
    EXPECT_EQ(pipe_exchange(get_cert_request).open_error, 0u);
}

} // namespace
