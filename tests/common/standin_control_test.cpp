// Fault injection from another process: the stand-in's control commands,
// on their own and through the control listener in front of a stand-in on
// loopback TCP (what a Windows test program under Wine drives).
#include <gtest/gtest.h>

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "digest_info.h"
#include "hex_text.h"
#include "stand_in_control.h"
#include "stand_in_server.h"
#include "wire_bytes.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Sends one request on a fresh connection and collects everything until the read fails, normally
// at end of file when the server closes. So it returns only after the server has closed, and an
// empty result means the server closed without answering.
wire::bytes exchange_over_tcp(std::uint16_t port, const wire::bytes& request)
{
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    asio::write(socket, asio::buffer(request));
    wire::bytes answer;
    std::uint8_t chunk[4096];
    boost::system::error_code ec;
    // The loop stops on any error, end of file included; bytes from the final read_some are
    // appended before ec is checked again.
    while (!ec) {
        const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        answer.insert(answer.end(), chunk, chunk + n);
    }
    return answer;
}

// A control connection: one reply line per command line.
class control_client {
public:
    // The connection stays open across send calls, so all commands of a test go through one
    // control session.
    explicit control_client(std::uint16_t port) : socket_(io_)
    {
        socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }
    // read_until may pull bytes past the newline into in_. getline takes only the first line and
    // leaves the rest buffered for the next call.
    std::string send(const std::string& command)
    {
        asio::write(socket_, asio::buffer(command + "\n"));
        asio::read_until(socket_, in_, '\n');
        std::istream lines(&in_);
        std::string reply;
        std::getline(lines, reply);
        return reply;
    }

private:
    asio::io_context io_;
    tcp::socket socket_;
    asio::streambuf in_;
};

// The server listens on loopback TCP. get_cert is the serialized certificate request used as the
// probe exchange in every test.
class standin_control : public testing::Test {
protected:
    standin::local_server server{standin::loopback_tcp{}};
    const wire::bytes get_cert = wire::write(ipc::request(ipc::request_get_cert{}));
};

TEST_F(standin_control, bad_commands_get_an_error_reply_and_change_nothing)
{
    struct {
        const char* line;
        const char* reply;
    } const cases[] = {
        {"", "error unknown command"},          {"shout", "error unknown command"},
        {"error", "error missing code"},        {"error x", "error missing code"},
        {"wait-served", "error missing count"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(standin::apply_control_command(server, c.line), c.reply) << c.line;
    // These replies only have to start with "error ", checked as a prefix with rfind at position
    // 0. The arguments are malformed hex: a single digit, non-hex characters.
    for (const char* line : {"raw 0", "raw zz", "signature 1"})
        EXPECT_EQ(standin::apply_control_command(server, line).rfind("error ", 0), 0u) << line;
    // After all the rejected commands, a probe still gets the normal answer, the same alternative
    // that "normal" restores further down.
    EXPECT_EQ(wire::read_response(exchange_over_tcp(server.tcp_port(), get_cert)).which(), 1);
}

TEST_F(standin_control, commands_over_the_listener_set_the_answers)
{
    // The control listener takes its own port, apart from the server's request port.
    standin::control_listener listener(server, standin::loopback_tcp{});
    ASSERT_NE(listener.port(), 0);
    ASSERT_NE(listener.port(), server.tcp_port());
    control_client control(listener.port());

    // The number after "error" is the code and the rest of the line the message: code 7 with "HTTP
    // 401 unauthorised", and "error -1" gives code -1 with an empty message.
    EXPECT_EQ(control.send("error 7 HTTP 401 unauthorised"), "ok");
    EXPECT_EQ(exchange_over_tcp(server.tcp_port(), get_cert),
              standin::encode_error_response(7, "HTTP 401 unauthorised"));
    EXPECT_EQ(control.send("error -1"), "ok");
    EXPECT_EQ(exchange_over_tcp(server.tcp_port(), get_cert),
              standin::encode_error_response(-1, ""));

    // raw answers the hex bytes verbatim: 01167f becomes the three bytes 0x01, 0x16, 0x7f.
    EXPECT_EQ(control.send("raw 01167f"), "ok");
    EXPECT_EQ(exchange_over_tcp(server.tcp_port(), get_cert), (wire::bytes{0x01, 0x16, 0x7f}));

    EXPECT_EQ(control.send("signature 5a00"), "ok");
    EXPECT_EQ(exchange_over_tcp(server.tcp_port(), get_cert),
              standin::encode_response(ipc::response_sign{{wire::as_bytes({0x5a, 0x00})}}));

    // The server reads the request and closes without a reply, so the exchange returns nothing.
    EXPECT_EQ(control.send("read-and-close"), "ok");
    EXPECT_TRUE(exchange_over_tcp(server.tcp_port(), get_cert).empty());

    EXPECT_EQ(control.send("normal"), "ok");
    EXPECT_EQ(wire::read_response(exchange_over_tcp(server.tcp_port(), get_cert)).which(), 1);

    // What the server saw, for a test that cannot ask it directly.
    EXPECT_EQ(control.send("wait-served 6"), "ok");
    EXPECT_EQ(control.send("served"), "ok 6");
    EXPECT_EQ(control.send("last-request"), "ok " + test_support::hex_text(get_cert));
}

// A Windows test without OpenSSL learns the keys and has signatures
// verified through the commands.
TEST_F(standin_control, tells_the_identities_and_verifies_signatures)
{
    const auto hex = [](const std::vector<std::byte>& b) { return test_support::hex_text(b); };
    // The reply is "ok", then the identity's id, modulus and exponent in hex, separated by spaces.
    // There is no identity at index 2.
    const auto& id = server.identities().at(1);
    EXPECT_EQ(standin::apply_control_command(server, "identity 1"),
              "ok " + hex(id.id) + " " + hex(id.modulus) + " " + hex(id.exponent));
    EXPECT_EQ(standin::apply_control_command(server, "identity 2"), "error no such identity");

    // A 32-byte SHA-256 value of 0x42 bytes. PKCS#1 v1.5 signs it wrapped in a DigestInfo, while
    // PSS signs the bare hash with a 32-byte salt.
    const std::vector<std::byte> hash(32, std::byte{0x42});
    const auto digest_info = test_support::sha256_digest_info(hash);
    const auto key = server.identities().at(0).key.get();
    const auto pkcs1 = standin::sign(key, ipc::mechanism_pkcs1_v15{}, digest_info);
    const auto pss = standin::sign(key, ipc::mechanism_pkcs1_pss{"sha256", "mgf1sha256", 32}, hash);

    struct {
        std::string line;
        std::string reply;
    } const cases[] = {
        {"verify 0 pkcs1 sha256 " + hex(hash) + " " + hex(pkcs1), "ok"},
        {"verify 0 pss sha256 32 " + hex(hash) + " " + hex(pss), "ok"},
        // The other key, the other padding, a changed hash, a wrong salt.
        {"verify 1 pkcs1 sha256 " + hex(hash) + " " + hex(pkcs1),
         "error the signature does not verify"},
        {"verify 0 pss sha256 32 " + hex(hash) + " " + hex(pkcs1),
         "error the signature does not verify"},
        {"verify 0 pkcs1 sha256 43" + hex(hash).substr(2) + " " + hex(pkcs1),
         "error the signature does not verify"},
        {"verify 0 pss sha256 20 " + hex(hash) + " " + hex(pss),
         "error the signature does not verify"},
        {"verify 0 pkcs1 md9 " + hex(hash) + " " + hex(pkcs1), "error unknown hash md9"},
        {"verify 0 pkcs1 sha256",
         "error usage: verify <identity> pkcs1|pss <hash> [<salt length>] <hash hex> "
         "<signature hex>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(standin::apply_control_command(server, c.line), c.reply) << c.line;
}

} // namespace
