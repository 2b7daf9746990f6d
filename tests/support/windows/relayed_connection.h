// One pipe client's connection, forwarded to the stand-in over loopback TCP
// in both directions until either side ends it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/windows/stream_handle.hpp>

namespace relay {

class relayed_connection : public std::enable_shared_from_this<relayed_connection> {
public:
    // pipe: a connected server instance of the pipe.
    relayed_connection(boost::asio::windows::stream_handle pipe, std::uint16_t tcp_port);

    // Connects to the stand-in and forwards; the connection keeps itself
    // alive until both directions are done.
    void start();
    // Ends both sides at once (the relay is closing). On the relay's thread.
    void stop();

private:
    void pipe_to_tcp();
    void tcp_to_pipe();
    // The stand-in closed (in order or by reset): close the pipe handle, so
    // the client reads what is still in the pipe and then ERROR_BROKEN_PIPE.
    // Never DisconnectNamedPipe, which would drop those unread bytes.
    void end();

    boost::asio::windows::stream_handle pipe_;
    boost::asio::ip::tcp::socket tcp_;
    std::uint16_t tcp_port_;
    std::array<std::uint8_t, 65536> from_pipe_{};
    std::array<std::uint8_t, 65536> from_tcp_{};
};

} // namespace relay
