#include "platform/pipe_connection.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/system/system_error.hpp>

#include "platform/pipe_socket_posix.h"
#include "platform/pipe_transfer.h"

namespace platform {

namespace {

boost::asio::io_context& io_context()
{
    static boost::asio::io_context context;
    return context;
}

} // namespace

// Plays Asio's windows::stream_handle over the pipe handle.
struct pipe_connection::handle {
    explicit handle(boost::asio::io_context& io) : socket(io) {}
    boost::asio::local::stream_protocol::socket socket;
};

std::string pipe_path(std::string_view file_name)
{
    return pipe_namespace() + "/" + std::string(file_name);
}

pipe_connection::pipe_connection(std::unique_ptr<handle> h) noexcept : handle_(std::move(h)) {}

pipe_connection::~pipe_connection() = default;

std::size_t pipe_connection::read_some(char* s, std::size_t n)
{
    return transfer::read_some(handle_->socket, s, n);
}

// Sends carry MSG_NOSIGNAL (Asio does so on Linux): a closed peer is an
// error here, never a SIGPIPE in the host process.
void pipe_connection::write(const char* s, std::size_t n)
{
    transfer::write_all(handle_->socket, s, n);
}

// A socket holds nothing back to wait for.
void pipe_connection::flush() {}

void pipe_connection::close()
{
    if (!handle_->socket.is_open())
        return;
    boost::system::error_code ec;
    handle_->socket.close(ec);
    if (ec)
        throw boost::system::system_error(ec, "close");
}

pipe_connect_result connect_pipe(const std::string& path)
{
    // Allocated first: nothing may fail between the open and the handover.
    auto h = std::make_unique<pipe_connection::handle>(io_context());
    const pipe_open_result opened = open_pipe(path, current_user_id());
    pipe_connect_result r;
    r.status = opened.status;
    r.error = opened.error;
    if (opened.status != pipe_open_error::none)
        return r;

    boost::system::error_code ec;
    h->socket.assign(boost::asio::local::stream_protocol(), opened.fd, ec);
    if (ec) {
        close_descriptor(opened.fd);
        throw boost::system::system_error(ec, "assign");
    }
    r.connection = std::make_unique<pipe_connection>(std::move(h));
    return r;
}

} // namespace platform
