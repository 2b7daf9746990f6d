#include "ipc_client.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "logger_client.h"
#include "platform/pipe.h"
#include "platform/pipe_listener.h"
#include "platform/pipe_listing.h"
#include "portable_binary_iarchive.h"
#include "portable_binary_oarchive.h"
#include "serialization.h"

namespace {

constexpr const char* pipe_file_name = "t7hqm2xo9wrelu4dnc8fzb6yai3kpgs1";

// Largest single transfer, as the pipe's overlapped operations had it.
constexpr std::size_t max_transfer = 65536;

// No output buffer; five input bytes of which four are putback, so every
// refill asks the device for exactly one byte. A response carries no length
// of its own and the device waits for every byte it is asked for: asked for
// more, it could wait for bytes past the end of the response that the server
// never sends while the connection stays open. One byte per read ends the
// exchange at the response's last byte, whatever the server does next.
constexpr std::streamsize stream_buffer_size = 0;
constexpr std::streamsize stream_putback_size = 4;

// Never run: every transfer is synchronous. It only owns the sockets.
boost::asio::io_context& io_context()
{
    static boost::asio::io_context context;
    return context;
}

[[noreturn]] void throw_system_error(int code, const char* prefix)
{
    throw boost::system::system_error(boost::system::error_code(code, boost::system::system_category()),
                                      prefix);
}

} // namespace

namespace ipc {

class connection {
public:
    connection(boost::asio::io_context& io, int fd) : socket_(io)
    {
        boost::system::error_code ec;
        socket_.assign(boost::asio::local::stream_protocol(), fd, ec);
        if (ec) {
            platform::close_descriptor(fd);
            throw boost::system::system_error(ec, "assign");
        }
    }

    // Fewer than n only at end of file.
    std::streamsize read(char* s, std::streamsize n)
    {
        std::streamsize got = 0;
        while (got < n) {
            const auto want = std::min<std::size_t>(static_cast<std::size_t>(n - got), max_transfer);
            boost::system::error_code ec;
            got += static_cast<std::streamsize>(socket_.read_some(boost::asio::buffer(s + got, want), ec));
            if (ec == boost::asio::error::eof)
                break;
            if (ec)
                throw boost::system::system_error(ec, "read");
        }
        return got;
    }

    // Sends carry MSG_NOSIGNAL (Asio does so on Linux): a closed peer is an
    // error here, never a SIGPIPE in the host process.
    void write(const char* s, std::streamsize n)
    {
        std::size_t done = 0;
        while (done < static_cast<std::size_t>(n)) {
            const auto chunk = std::min<std::size_t>(static_cast<std::size_t>(n) - done, max_transfer);
            boost::system::error_code ec;
            boost::asio::write(socket_, boost::asio::buffer(s + done, chunk), ec);
            if (ec)
                throw boost::system::system_error(ec, "write");
            done += chunk;
        }
    }

    // Plays CloseHandle; a closed socket is not closed again.
    void close()
    {
        if (!socket_.is_open())
            return;
        boost::system::error_code ec;
        socket_.close(ec);
        if (ec)
            throw boost::system::system_error(ec, "close");
    }

private:
    boost::asio::local::stream_protocol::socket socket_;
};

device::device(std::shared_ptr<connection> conn) : conn_(std::move(conn)) {}

std::streamsize device::read(char* s, std::streamsize n)
{
    const std::streamsize got = conn_->read(s, n);
    // Iostreams' end of sequence.
    return got == 0 && n > 0 ? -1 : got;
}

std::streamsize device::write(const char* s, std::streamsize n)
{
    conn_->write(s, n);
    return n;
}

// Plays FlushFileBuffers: a socket holds nothing back to wait for.
bool device::flush()
{
    return true;
}

void device::close(std::ios_base::openmode)
{
    conn_->close();
}

const std::string& pipe_name()
{
    static const std::string name = platform::pipe_namespace() + "/" + pipe_file_name;
    return name;
}

bool is_server_running()
{
    return is_server_running(platform::pipe_has_listener);
}

bool is_server_running(pipe_listener_probe has_listener)
{
    try {
        const std::string& pipe = pipe_name();
        if (!platform::pipe_namespace_lists(pipe))
            return false;
        try {
            return has_listener(pipe);
        } catch (const std::exception& e) {
            // Without the kernel's table of sockets the listing alone
            // decides: a leftover file then counts, as the entry it is.
            LOG_EXCEPTION(e.what());
            return true;
        }
    } catch (const std::exception& e) {
        LOG_EXCEPTION(e.what());
        return false;
    }
}

void connect(stream& s)
{
    LOG_CALL();
    boost::asio::io_context& io = io_context();

    // Plays CreateFileA(pipe_name, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
    // OPEN_EXISTING, overlapped, nullptr): once, no waiting for a free slot.
    const platform::pipe_open_result opened = platform::open_pipe(pipe_name(), platform::current_user_id());
    switch (opened.status) {
    case platform::pipe_open_error::none:
        break;
    case platform::pipe_open_error::file_not_found:
        throw ipc::exception("CreateFileA", ipc::error_code::pipe_not_found);
    case platform::pipe_open_error::pipe_busy:
        throw ipc::exception("CreateFileA", ipc::error_code::pipe_busy);
    case platform::pipe_open_error::other:
        throw_system_error(opened.error.value(), "CreateFileA");
    }

    auto conn = std::make_shared<ipc::connection>(io, opened.fd);
    s.clear();
    s.open(ipc::device(std::move(conn)), stream_buffer_size, stream_putback_size);
}

void disconnect(stream& s) noexcept
{
    // Nothing may leave: not even a failed log line (this runs in
    // someone else's process, behind noexcept).
    try {
        LOG_CALL();
    } catch (...) {
    }
    try {
        if (s.is_open())
            s.close();
    } catch (const std::exception& e) {
        try {
            LOG_EXCEPTION(e.what());
        } catch (...) {
        }
    }
}

response exchange(stream& s, const request& request)
{
    connect(s);
    try {
        {
            portable_binary_oarchive out(*s.rdbuf());
            out << request;
        }
        s.flush();

        ipc::response response = ipc::response_error{};
        {
            portable_binary_iarchive in(*s.rdbuf());
            in >> response;
        }
        disconnect(s);
        return response;
    } catch (const std::exception& e) {
        LOG_EXCEPTION(e.what());
        disconnect(s);
        throw;
    }
}

std::vector<ipc::cert> get_certificates(ipc::stream& s)
{
    const ipc::request request = ipc::request_get_cert{};
    return ipc::check_response<ipc::response_get_cert>(exchange(s, request)).certs;
}

std::vector<std::byte> get_signature(ipc::stream& s, const ipc::mechanism& mechanism,
                                     std::vector<std::byte> data)
{
    const ipc::request request = ipc::request_sign{mechanism, buffer{std::move(data)}};
    return ipc::check_response<ipc::response_sign>(exchange(s, request)).signature.data;
}

} // namespace ipc
