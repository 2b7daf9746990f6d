/*
 * Serves a Windows named pipe on a background thread with one fixed fault per server: answer fixed
 * bytes after reading a set request size, close after reading it, or close once the client's first
 * bytes arrive. One listening instance always exists. Each connection is closed and counted in
 * served_, and the destructor wakes the thread by connecting to the pipe itself. busy_pipe
 * occupies the only instance of a one-instance pipe.
 */
#include "windows/named_pipe_server.h"

#include <chrono>
#include <stdexcept>
#include <system_error>

#include <windows.h>

namespace standin {

namespace {

constexpr DWORD buffer_size = 65536;

[[noreturn]] void fail(const char* call)
{
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            std::string("named pipe stand-in: ") + call);
}

HANDLE new_instance(const std::string& path, DWORD instances)
{
    const HANDLE pipe = ::CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                           instances, buffer_size, buffer_size, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        fail("CreateNamedPipeA");
    return pipe;
}

// Reads and discards n bytes in chunks of at most 4096, and returns false if a read fails or
// returns nothing first, as when the client closes early.
bool read_exactly(HANDLE pipe, std::size_t n)
{
    std::vector<char> buffer(4096);
    while (n > 0) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min(n, buffer.size()));
        if (!::ReadFile(pipe, buffer.data(), want, &got, nullptr) || got == 0)
            return false;
        n -= got;
    }
    return true;
}

} // namespace

named_pipe_server::named_pipe_server(std::string path, fault f, std::size_t request_size,
                                     std::vector<std::uint8_t> answer)
    : path_(std::move(path)), fault_(f), request_size_(request_size), answer_(std::move(answer))
{
    // One instance always listens, so a client never finds the pipe missing
    // between two connections.
    void* first = new_instance(path_, PIPE_UNLIMITED_INSTANCES);
    thread_ = std::thread([this, first] { run(first); });
}

named_pipe_server::~named_pipe_server()
{
    stopping_ = true;
    // Wakes the thread's wait for a client.
    const HANDLE wake = ::CreateFileA(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    thread_.join();
    if (wake != INVALID_HANDLE_VALUE)
        ::CloseHandle(wake);
}

void named_pipe_server::run(void* first)
{
    HANDLE listening = first;
    for (;;) {
        // ERROR_PIPE_CONNECTED means the client connected between instance creation and this call,
        // which still counts as connected.
        const BOOL connected =
            ::ConnectNamedPipe(listening, nullptr) || ::GetLastError() == ERROR_PIPE_CONNECTED;
        // Checked after the connect returns, so the destructor's own wake connection is neither
        // served nor counted.
        if (stopping_) {
            ::CloseHandle(listening);
            return;
        }
        const HANDLE current = listening;
        listening = new_instance(path_, PIPE_UNLIMITED_INSTANCES);
        if (connected)
            serve(current);
        // Closed, never disconnected: unread answer bytes stay readable.
        ::CloseHandle(current);
        ++served_;
    }
}

void named_pipe_server::serve(void* pipe)
{
    switch (fault_) {
    case fault::answer: {
        // A short or failed read leaves without answering, and the connection is then just closed.
        if (!read_exactly(pipe, request_size_))
            return;
        DWORD written = 0;
        ::WriteFile(pipe, answer_.data(), static_cast<DWORD>(answer_.size()), &written, nullptr);
        return;
    }
    case fault::close_after_request:
        read_exactly(pipe, request_size_);
        return;
    case fault::close_at_first_byte:
        // Polls up to 10000 times, about a millisecond apart, and returns at the first available
        // byte or when peeking fails, as when the client has gone.
        for (int i = 0; i < 10000; ++i) {
            DWORD available = 0;
            if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available > 0)
                return;
            ::Sleep(1);
        }
        return;
    }
}

busy_pipe::busy_pipe(const std::string& path) : server_(new_instance(path, 1)), client_(nullptr)
{
    client_ = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
    // The server handle is closed here because the destructor does not run for a constructor that
    // throws.
    if (client_ == INVALID_HANDLE_VALUE) {
        ::CloseHandle(server_);
        fail("CreateFileA");
    }
}

busy_pipe::~busy_pipe()
{
    ::CloseHandle(client_);
    ::CloseHandle(server_);
}

} // namespace standin
