#include "platform/pipe_connection.h"

#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "platform/pipe_socket_posix.h"
#include "platform/pipe_transfer.h"

namespace platform {

namespace {

boost::system::error_code system_code(const std::error_code& e) noexcept
{
    return {e.value(), boost::system::system_category()};
}

} // namespace

// Plays Asio's windows::stream_handle over the pipe handle: a stream over the
// connected socket with blocking transfers straight on its descriptor, as
// Asio's synchronous socket operations make them. It shares nothing with any
// other connection (no I/O context, no reactor, no lock), so a child of fork
// connects anew whatever the parent's other threads were doing at the fork.
struct pipe_connection::handle {
    explicit handle(int descriptor) noexcept : fd(descriptor) {}
    ~handle()
    {
        if (fd >= 0)
            close_descriptor(fd);
    }
    handle(const handle&) = delete;
    handle& operator=(const handle&) = delete;

    // A stream's read_some: 0 bytes read is the end of the stream (eof).
    std::size_t read_some(boost::asio::mutable_buffer b, boost::system::error_code& ec)
    {
        ec = {};
        if (b.size() == 0)
            return 0;
        std::error_code e;
        const std::ptrdiff_t got = receive_some(fd, static_cast<char*>(b.data()), b.size(), e);
        if (got == 0)
            ec = boost::asio::error::eof;
        else if (got < 0)
            ec = system_code(e);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }

    std::size_t write_some(boost::asio::const_buffer b, boost::system::error_code& ec)
    {
        ec = {};
        if (b.size() == 0)
            return 0;
        std::error_code e;
        const std::ptrdiff_t sent = send_some(fd, static_cast<const char*>(b.data()), b.size(), e);
        if (sent < 0)
            ec = system_code(e);
        return sent > 0 ? static_cast<std::size_t>(sent) : 0;
    }

    int fd;
};

std::string pipe_path(std::string_view file_name)
{
    return pipe_namespace() + "/" + std::string(file_name);
}

pipe_connection::pipe_connection(std::unique_ptr<handle> h) noexcept : handle_(std::move(h)) {}

pipe_connection::~pipe_connection() = default;

std::size_t pipe_connection::read_some(char* s, std::size_t n)
{
    return transfer::read_some(*handle_, s, n);
}

// Sends carry MSG_NOSIGNAL: a closed peer is an error here, never a SIGPIPE
// in the host process.
void pipe_connection::write(const char* s, std::size_t n)
{
    transfer::write_all(*handle_, s, n);
}

// A socket holds nothing back to wait for.
void pipe_connection::flush() {}

void pipe_connection::close()
{
    if (handle_->fd < 0)
        return;
    const std::error_code e = close_descriptor(std::exchange(handle_->fd, -1));
    if (e)
        throw boost::system::system_error(system_code(e), "close");
}

pipe_connect_result connect_pipe(const std::string& path)
{
    // Allocated first: nothing may fail between the open and the handover.
    auto h = std::make_unique<pipe_connection::handle>(-1);
    const pipe_open_result opened = open_pipe(path, current_user_id());
    pipe_connect_result r;
    r.status = opened.status;
    r.error = opened.error;
    if (opened.status != pipe_open_error::none)
        return r;

    h->fd = opened.fd;
    r.connection = std::make_unique<pipe_connection>(std::move(h));
    return r;
}

} // namespace platform
