#include "pipe_relay.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <iostream>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/windows/overlapped_ptr.hpp>
#include <boost/asio/windows/stream_handle.hpp>

// After Asio, which brings in winsock2.h before windows.h as it must.
#include <windows.h>

#include "relayed_connection.h"

namespace relay {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// As large as the pipe client's largest read or write.
constexpr DWORD pipe_buffer_size = 65536;

// Instances listening at any time: more than the clients the tests run
// side by side, so none of them finds the pipe busy unless told to.
constexpr std::size_t listening_instances = 16;

std::system_error last_error(const char* call)
{
    return std::system_error(static_cast<int>(::GetLastError()), std::system_category(), call);
}

struct handle_close {
    void operator()(HANDLE h) const noexcept { ::CloseHandle(h); }
};
using unique_handle = std::unique_ptr<void, handle_close>;

} // namespace

struct pipe_relay::impl {
    std::string name;
    std::uint16_t port;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;

    // All of these on the relay's thread only.
    // The instances a client can take: several, so that clients side by
    // side find one while a taken one is being replaced.
    std::vector<std::unique_ptr<asio::windows::stream_handle>> listening;
    std::unique_ptr<asio::windows::stream_handle> held; // busy: the instance our own client holds
    unique_handle held_client;
    bool holding = false;
    bool closing = false;
    std::vector<std::weak_ptr<relayed_connection>> live;

    std::atomic<std::size_t> relayed{0};

    impl(std::uint16_t tcp_port, std::string pipe_name) : name(std::move(pipe_name)), port(tcp_port)
    {
        listening.push_back(create_instance(true));
        listen(*listening.back());
        listen_again();
        thread = std::thread([this] { io.run(); });
    }

    ~impl()
    {
        on_relay_thread([this] {
            closing = true;
            close_listening();
            release_hold();
            for (auto& c : live)
                if (const auto conn = c.lock())
                    conn->stop();
            live.clear();
        });
        work.reset();
        thread.join();
    }

    // An overlapped byte-mode instance, for local clients only. The first
    // must be the first of the pipe: a pipe another process serves already
    // is an error, not a second server behind the same name.
    std::unique_ptr<asio::windows::stream_handle> create_instance(bool first)
    {
        // Wine does not refuse a first instance of a pipe that exists:
        // ask first whether it does (the wait connects nothing).
        if (first &&
            (::WaitNamedPipeA(name.c_str(), 1) || ::GetLastError() != ERROR_FILE_NOT_FOUND))
            throw std::system_error(ERROR_ACCESS_DENIED, std::system_category(),
                                    "CreateNamedPipeA: the pipe is served already");
        const HANDLE h = ::CreateNamedPipeA(
            name.c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            PIPE_UNLIMITED_INSTANCES, pipe_buffer_size, pipe_buffer_size, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            throw last_error("CreateNamedPipeA");
        try {
            return std::make_unique<asio::windows::stream_handle>(io, h);
        } catch (...) {
            ::CloseHandle(h);
            throw;
        }
    }

    // Waits for a client on the instance through the relay's completion
    // port; a client that came before the wait counts as connected now.
    template <class Handler>
    void connect_named_pipe(asio::windows::stream_handle& instance, Handler handler)
    {
        asio::windows::overlapped_ptr overlapped(io, std::move(handler));
        const BOOL ok = ::ConnectNamedPipe(instance.native_handle(), overlapped.get());
        const DWORD error = ::GetLastError();
        if (ok || error == ERROR_IO_PENDING)
            overlapped.release();
        else if (error == ERROR_PIPE_CONNECTED)
            overlapped.complete(error_code(), 0);
        else
            overlapped.complete(
                error_code(static_cast<int>(error), asio::error::get_system_category()), 0);
    }

    void listen(asio::windows::stream_handle& instance)
    {
        connect_named_pipe(instance, [this, &instance](const error_code& ec, std::size_t) {
            const auto it = std::find_if(listening.begin(), listening.end(),
                                         [&](const auto& l) { return l.get() == &instance; });
            // Closed by hold or by the end of the relay: nothing to serve.
            if (it == listening.end())
                return;
            if (ec) {
                // E.g. a client that came and went before the wait: this
                // instance is spent, a fresh one listens.
                std::cerr << "pipe relay: ConnectNamedPipe: " << ec.message() << std::endl;
                error_code ignored;
                (*it)->close(ignored);
                listening.erase(it);
                listen_again();
                return;
            }
            auto taken = std::move(**it);
            listening.erase(it);
            // The next instance listens before this connection is served, so
            // a client that follows finds one.
            listen_again();
            ++relayed;
            auto conn = std::make_shared<relayed_connection>(std::move(taken), port);
            std::erase_if(live, [](const auto& c) { return c.expired(); });
            live.push_back(conn);
            conn->start();
        });
    }

    void listen_again()
    {
        if (closing || holding)
            return;
        try {
            while (listening.size() < listening_instances) {
                listening.push_back(create_instance(false));
                listen(*listening.back());
            }
        } catch (const std::exception& e) {
            std::cerr << "pipe relay: " << e.what() << std::endl;
        }
    }

    void hold()
    {
        if (holding)
            return;
        holding = true;
        // No listening instance first, so our own client can only take the
        // one made for it.
        close_listening();
        held = create_instance(false);
        connect_named_pipe(*held, [](const error_code&, std::size_t) {});
        const HANDLE client = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
        if (client == INVALID_HANDLE_VALUE)
            throw last_error("CreateFileA");
        held_client.reset(client);
    }

    void close_listening()
    {
        error_code ignored;
        for (auto& l : listening)
            l->close(ignored);
        listening.clear();
    }

    void release_hold()
    {
        held_client.reset();
        if (held) {
            error_code ignored;
            held->close(ignored);
            held.reset();
        }
        holding = false;
    }

    void unhold()
    {
        if (!holding)
            return;
        release_hold();
        listen_again();
    }

    // Runs f on the relay's thread and waits for it; its exception comes back.
    template <class F> void on_relay_thread(F f)
    {
        std::promise<void> done;
        asio::post(io, [&] {
            try {
                f();
                done.set_value();
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
        done.get_future().get();
    }
};

pipe_relay::pipe_relay(std::uint16_t tcp_port, std::string pipe_name)
    : impl_(std::make_unique<impl>(tcp_port, std::move(pipe_name)))
{
}

pipe_relay::~pipe_relay() = default;

void pipe_relay::hold_all_instances(bool hold)
{
    impl_->on_relay_thread([this, hold] {
        if (hold)
            impl_->hold();
        else
            impl_->unhold();
    });
}

std::size_t pipe_relay::connections_relayed() const
{
    return impl_->relayed;
}

} // namespace relay
