#include "platform/pipe_connection.h"

#include <utility>
#include <vector>

#include <windows.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#include <boost/system/system_error.hpp>

#include "platform/pipe_transfer.h"

namespace platform {

namespace {

// FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION:
// Asio's handle needs overlapped I/O, and the server may identify the
// client but never impersonate it.
constexpr DWORD pipe_flags = 0x40110000;
static_assert(pipe_flags ==
              (FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION));

boost::asio::io_context& io_context()
{
    static boost::asio::io_context context;
    return context;
}

std::error_code last_error() noexcept
{
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Closes a kernel handle when it goes out of scope.
class scoped_handle {
public:
    explicit scoped_handle(HANDLE h = nullptr) noexcept : h_(h) {}
    ~scoped_handle()
    {
        if (h_ && h_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(h_);
    }
    scoped_handle(const scoped_handle&) = delete;
    scoped_handle& operator=(const scoped_handle&) = delete;
    HANDLE get() const noexcept { return h_; }
    HANDLE* receive() noexcept { return &h_; }
    HANDLE release() noexcept { return std::exchange(h_, nullptr); }

private:
    HANDLE h_;
};

// The user SID of a process's token, as bytes; empty with the error set when
// the token cannot be read.
std::vector<unsigned char> token_user(HANDLE process, std::error_code& error)
{
    scoped_handle token;
    if (!::OpenProcessToken(process, TOKEN_QUERY, token.receive())) {
        error = last_error();
        return {};
    }
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER)) {
        error = last_error();
        return {};
    }
    std::vector<unsigned char> info(size);
    if (!::GetTokenInformation(token.get(), TokenUser, info.data(), size, &size)) {
        error = last_error();
        return {};
    }
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid;
    const auto* first = static_cast<const unsigned char*>(sid);
    return {first, first + ::GetLengthSid(sid)};
}

// The pipe's server must run as this process's user: the server's process
// id, its token's user SID against ours. Any step that cannot be taken
// refuses the pipe as well.
std::error_code check_server_user(HANDLE pipe)
{
    ULONG server_id = 0;
    if (!::GetNamedPipeServerProcessId(pipe, &server_id))
        return last_error();
    const scoped_handle server(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_id));
    if (!server.get())
        return last_error();
    std::error_code error;
    const auto theirs = token_user(server.get(), error);
    if (error)
        return error;
    const auto ours = token_user(::GetCurrentProcess(), error);
    if (error)
        return error;
    if (theirs.empty() || theirs != ours)
        return {ERROR_ACCESS_DENIED, std::system_category()};
    return {};
}

} // namespace

struct pipe_connection::handle {
    explicit handle(boost::asio::io_context& io) : stream(io) {}
    boost::asio::windows::stream_handle stream;
};

std::string pipe_path(std::string_view file_name)
{
    return std::string("\\\\.\\pipe\\") + std::string(file_name);
}

pipe_connection::pipe_connection(std::unique_ptr<handle> h) noexcept : handle_(std::move(h)) {}

pipe_connection::~pipe_connection() = default;

std::size_t pipe_connection::read_some(char* s, std::size_t n)
{
    // Asio reports ERROR_HANDLE_EOF as eof; ERROR_BROKEN_PIPE stays an error.
    return transfer::read_some(handle_->stream, s, n);
}

void pipe_connection::write(const char* s, std::size_t n)
{
    transfer::write_all(handle_->stream, s, n);
}

void pipe_connection::flush()
{
    if (!::FlushFileBuffers(handle_->stream.native_handle()))
        throw boost::system::system_error(
            boost::system::error_code(static_cast<int>(::GetLastError()),
                                      boost::system::system_category()),
            "FlushFileBuffers");
}

void pipe_connection::close()
{
    if (!handle_->stream.is_open())
        return;
    boost::system::error_code ec;
    handle_->stream.close(ec);
    if (ec)
        throw boost::system::system_error(ec, "close");
}

pipe_connect_result connect_pipe(const std::string& path)
{
    // Allocated first: nothing may fail between the open and the handover.
    auto h = std::make_unique<pipe_connection::handle>(io_context());
    pipe_connect_result r;

    scoped_handle pipe(::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, pipe_flags, nullptr));
    if (pipe.get() == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        r.error = {static_cast<int>(code), std::system_category()};
        r.status = code == ERROR_FILE_NOT_FOUND ? pipe_open_error::file_not_found
                   : code == ERROR_PIPE_BUSY    ? pipe_open_error::pipe_busy
                                                : pipe_open_error::other;
        return r;
    }

    if (const std::error_code refused = check_server_user(pipe.get())) {
        r.error = refused;
        r.status = pipe_open_error::other;
        return r;
    }

    boost::system::error_code ec;
    h->stream.assign(pipe.get(), ec);
    if (ec)
        throw boost::system::system_error(ec, "assign");
    pipe.release(); // the stream handle owns it now
    r.status = pipe_open_error::none;
    r.connection = std::make_unique<pipe_connection>(std::move(h));
    return r;
}

} // namespace platform
