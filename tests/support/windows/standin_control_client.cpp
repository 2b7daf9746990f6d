#include "standin_control_client.h"

#include <cstdlib>
#include <istream>
#include <sstream>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace relay {

namespace asio = boost::asio;
using asio::ip::tcp;

struct standin_control::impl {
    asio::io_context io;
    tcp::socket socket{io};
    // Kept across calls: read_until may read past the newline, and the extra bytes wait here for
    // the next send.
    asio::streambuf in;
};

standin_control::standin_control(std::uint16_t port) : impl_(std::make_unique<impl>())
{
    boost::system::error_code ec;
    impl_->socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec)
        throw std::runtime_error("stand-in control on port " + std::to_string(port) + ": " +
                                 ec.message());
}

standin_control::~standin_control() = default;

std::string standin_control::send(const std::string& command)
{
    boost::system::error_code ec;
    asio::write(impl_->socket, asio::buffer(command + "\n"), ec);
    // The reply is read only if the whole command line was written.
    if (!ec)
        asio::read_until(impl_->socket, impl_->in, '\n', ec);
    if (ec)
        throw std::runtime_error("stand-in control: " + command + ": " + ec.message());
    std::istream lines(&impl_->in);
    std::string reply;
    std::getline(lines, reply);
    // A prefix test: "ok 0102" is returned, while "error unknown" throws with the reply in the
    // message.
    if (reply.rfind("ok", 0) != 0)
        throw std::runtime_error("stand-in control: " + command + ": " + reply);
    return reply;
}

standin_identity standin_control::identity(int i)
{
    std::istringstream reply(send("identity " + std::to_string(i)));
    standin_identity id;
    std::string ok;
    // The reply is "ok ID MODULUS EXPONENT"; the leading word is discarded, and fields missing
    // from the reply stay empty.
    reply >> ok >> id.id >> id.modulus >> id.exponent;
    return id;
}

namespace {

std::uint16_t port_from(const char* variable)
{
    const char* text = std::getenv(variable);
    if (!text)
        return 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // end != text rejects an empty value and *end rejects trailing text: "8080" gives 8080, while
    // "80x" and "70000" give 0.
    return end != text && *end == '\0' && value > 0 && value <= 65535
               ? static_cast<std::uint16_t>(value)
               : 0;
}

} // namespace

std::uint16_t standin_control_port()
{
    return port_from("TESSARINE_STANDIN_CONTROL_PORT");
}

std::uint16_t standin_tcp_port()
{
    return port_from("TESSARINE_STANDIN_TCP_PORT");
}

} // namespace relay
