// The stand-in local server's pipe half: an acceptor on its own thread that
// serves one request per connection, with the faults it was told to show.
// The acceptor is Asio's generic stream kind, so the same serving code runs
// behind the Unix socket and behind the loopback TCP listener.
#include "stand_in_server.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "platform/pipe_socket_posix.h"

namespace standin {

namespace asio = boost::asio;
using stream_socket = asio::generic::stream_protocol::socket;

namespace {

// Room for the clients of a benchmark side by side; small enough that
// filling it for the busy case is quick.
constexpr int listen_backlog = 64;

struct settings : answer {
    answer_rule rule; // when set, it chooses the answer of each request
};

} // namespace

struct local_server::impl {
    std::filesystem::path dir;
    std::filesystem::path path;
    const std::vector<identity>& ids;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    asio::basic_socket_acceptor<asio::generic::stream_protocol> acceptor;
    std::uint16_t port = 0; // the loopback TCP listener's; 0 for the socket file
    std::thread thread;

    mutable std::mutex lock;
    mutable std::condition_variable served_changed;
    settings now;
    bool accepting = true;
    std::size_t served = 0;
    std::size_t ruled = 0; // requests the rule was asked about
    std::vector<std::uint8_t> last_bytes;
    std::optional<ipc::request> last;
    stream_socket* current = nullptr; // the connection being served, to stop it
    std::vector<int> fillers;         // our own connections holding the slots

    impl(std::filesystem::path d, int n_keys)
        : dir(std::move(d)), path(dir / pipe_file_name), ids(test_identities(n_keys)),
          work(io.get_executor()), acceptor(io)
    {
        // A folder it makes is its own alone (0700), as the libraries want
        // of the fallback pipe folder.
        if (std::filesystem::create_directories(dir))
            std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
        std::filesystem::remove(path);
        listen(asio::local::stream_protocol::endpoint(path.string()));
    }

    impl(loopback_tcp where, int n_keys)
        : ids(test_identities(n_keys)), work(io.get_executor()), acceptor(io)
    {
        // Loopback only: the listener is for programs on this machine.
        listen(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), where.port));
        asio::ip::tcp::endpoint bound;
        const auto generic = acceptor.local_endpoint();
        bound.resize(generic.size());
        std::memcpy(bound.data(), generic.data(), generic.size());
        port = bound.port();
    }

    void listen(const asio::generic::stream_protocol::endpoint& ep)
    {
        acceptor.open(ep.protocol());
        acceptor.bind(ep);
        acceptor.listen(listen_backlog);
        start_accept();
        thread = std::thread([this] { io.run(); });
    }

    ~impl()
    {
        release_fillers();
        {
            std::lock_guard g(lock);
            accepting = false;
            if (current) {
                boost::system::error_code ignored;
                current->shutdown(stream_socket::shutdown_both, ignored);
            }
        }
        asio::post(io, [this] {
            boost::system::error_code ignored;
            acceptor.close(ignored);
        });
        work.reset();
        thread.join();
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove(path, ignored);
    }

    void start_accept()
    {
        acceptor.async_accept([this](boost::system::error_code ec, stream_socket s) {
            if (!ec)
                serve(s);
            bool again;
            {
                std::lock_guard g(lock);
                again = accepting && acceptor.is_open();
            }
            if (again && ec != asio::error::operation_aborted)
                start_accept();
        });
    }

    settings snapshot(stream_socket& s)
    {
        std::lock_guard g(lock);
        current = &s;
        return now;
    }

    void record(const std::vector<std::uint8_t>& bytes, const std::optional<ipc::request>& r)
    {
        std::lock_guard g(lock);
        last_bytes = bytes;
        last = r;
    }

    // A connection counts as served before its answer is written: the client
    // may act on the answer (and a test read the count) before this thread
    // would get back to counting it.
    void count_served()
    {
        std::lock_guard g(lock);
        ++served;
        served_changed.notify_all();
    }

    void serve(stream_socket& s)
    {
        const settings cfg = snapshot(s);
        boost::system::error_code ec;
        bool counted = false;
        const auto write_answer = [&](const std::vector<std::uint8_t>& bytes) {
            count_served();
            counted = true;
            asio::write(s, asio::buffer(bytes), ec);
        };
        if (cfg.rule) {
            if (const auto request = read_request(s)) {
                const standin::answer chosen = cfg.rule(*request, ruled++);
                if (chosen.mode != behaviour::read_and_close)
                    write_answer(answer(chosen, *request));
            }
        } else if (cfg.mode == behaviour::close_without_reading) {
            // nothing read
        } else if (cfg.mode == behaviour::reset_after_request) {
            peek_request(s);
        } else if (const auto request = read_request(s)) {
            if (cfg.mode != behaviour::read_and_close)
                write_answer(answer(cfg, *request));
        }
        {
            std::lock_guard g(lock);
            current = nullptr;
            s.close(ec);
        }
        if (!counted)
            count_served();
    }

    // Reads until a whole request arrived. nullopt when the client stopped
    // early; an undecodable request counts as read, as an empty optional
    // inside.
    std::optional<std::optional<ipc::request>> read_request(stream_socket& s)
    {
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[4096];
        for (;;) {
            boost::system::error_code ec;
            const std::size_t n = s.read_some(asio::buffer(chunk), ec);
            if (ec)
                return std::nullopt;
            bytes.insert(bytes.end(), chunk, chunk + n);
            try {
                if (auto r = decode_request(bytes)) {
                    record(bytes, r);
                    return std::optional<ipc::request>(std::move(r));
                }
            } catch (const std::exception&) {
                record(bytes, std::nullopt);
                return std::optional<ipc::request>();
            }
        }
    }

    // Looks at the request without taking it off the socket, so that closing
    // afterwards resets the connection.
    void peek_request(stream_socket& s)
    {
        std::vector<std::uint8_t> bytes(1 << 16);
        for (;;) {
            boost::system::error_code ec;
            const std::size_t n = s.receive(asio::buffer(bytes), stream_socket::message_peek, ec);
            if (ec || n == 0)
                return;
            std::vector<std::uint8_t> seen(bytes.begin(),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(n));
            try {
                if (auto r = decode_request(seen)) {
                    record(seen, r);
                    return;
                }
            } catch (const std::exception&) {
                record(seen, std::nullopt);
                return;
            }
            if (n == bytes.size())
                bytes.resize(bytes.size() * 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::vector<std::uint8_t> answer(const standin::answer& cfg,
                                     const std::optional<ipc::request>& request)
    {
        switch (cfg.mode) {
        case behaviour::error:
            return encode_error_response(cfg.error_code, cfg.error_text);
        case behaviour::certificates:
            return encode_response(ipc::response_get_cert{cfg.certs});
        case behaviour::signature:
            return encode_response(ipc::response_sign{{cfg.signature}});
        case behaviour::raw:
            return cfg.raw;
        default:
            break;
        }
        if (!request)
            return encode_error_response(static_cast<std::int32_t>(ipc::error_code::general_error),
                                         "bad request");
        if (boost::get<ipc::request_get_cert>(&*request)) {
            ipc::response_get_cert certs;
            for (const auto& id : ids)
                certs.certs.push_back(id.to_cert());
            return encode_response(certs);
        }
        const auto& req = boost::get<ipc::request_sign>(*request);
        try {
            return encode_response(
                ipc::response_sign{{sign(ids.at(0).key.get(), req.mechanism, req.data.data)}});
        } catch (const std::exception& e) {
            return encode_error_response(static_cast<std::int32_t>(ipc::error_code::general_error),
                                         e.what());
        }
    }

    // Runs f on the server's thread and waits for it.
    template <class F> void on_server_thread(F f)
    {
        std::promise<void> done;
        asio::post(io, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    void hold()
    {
        // A TCP connect to a full listen queue waits instead of failing, so
        // busy over TCP is shown in front of it (the relay's own pipe
        // instances), not here.
        if (path.empty())
            throw std::logic_error(
                "stand-in server: busy is shown by the socket file listener only");
        on_server_thread([this] {
            std::lock_guard g(lock);
            accepting = false;
            boost::system::error_code ignored;
            acceptor.cancel(ignored);
        });
        for (int i = 0; i < 100000; ++i) {
            const auto r = platform::open_pipe(path.string(), platform::current_user_id());
            if (r.status == platform::pipe_open_error::pipe_busy)
                return;
            if (r.status != platform::pipe_open_error::none)
                throw std::runtime_error("stand-in server: filling the listen queue: " +
                                         r.error.message());
            std::lock_guard g(lock);
            fillers.push_back(r.fd);
        }
        throw std::runtime_error("stand-in server: the listen queue never filled");
    }

    void release_fillers()
    {
        std::lock_guard g(lock);
        for (int fd : fillers)
            platform::close_descriptor(fd);
        fillers.clear();
    }

    void unhold()
    {
        release_fillers();
        on_server_thread([this] {
            // Take the closed fillers off the queue before serving again.
            acceptor.non_blocking(true);
            for (;;) {
                boost::system::error_code ec;
                stream_socket s(io);
                acceptor.accept(s, ec);
                if (ec)
                    break;
            }
            acceptor.non_blocking(false);
            {
                std::lock_guard g(lock);
                if (accepting)
                    return;
                accepting = true;
            }
            start_accept();
        });
    }

    void set(const settings& s)
    {
        std::lock_guard g(lock);
        now = s;
    }
};

local_server::local_server(std::filesystem::path runtime_dir, int n_keys)
    : impl_(std::make_unique<impl>(std::move(runtime_dir), n_keys))
{
}

local_server::local_server(loopback_tcp where, int n_keys)
    : impl_(std::make_unique<impl>(where, n_keys))
{
}

local_server::~local_server() = default;

const std::vector<identity>& local_server::identities() const
{
    return impl_->ids;
}

std::filesystem::path local_server::socket_path() const
{
    return impl_->path;
}

std::uint16_t local_server::tcp_port() const
{
    return impl_->port;
}

void local_server::answer_normally()
{
    impl_->set({});
}

void local_server::answer_error(std::int32_t code, std::string text)
{
    settings s;
    s.mode = behaviour::error;
    s.error_code = code;
    s.error_text = std::move(text);
    impl_->set(s);
}

void local_server::answer_certificates(std::vector<ipc::cert> certs)
{
    settings s;
    s.mode = behaviour::certificates;
    s.certs = std::move(certs);
    impl_->set(s);
}

void local_server::answer_signature(std::vector<std::byte> fixed)
{
    settings s;
    s.mode = behaviour::signature;
    s.signature = std::move(fixed);
    impl_->set(s);
}

void local_server::answer_raw(std::vector<std::uint8_t> bytes)
{
    settings s;
    s.mode = behaviour::raw;
    s.raw = std::move(bytes);
    impl_->set(s);
}

void local_server::close_without_reading()
{
    settings s;
    s.mode = behaviour::close_without_reading;
    impl_->set(s);
}

void local_server::read_and_close()
{
    settings s;
    s.mode = behaviour::read_and_close;
    impl_->set(s);
}

void local_server::reset_after_request()
{
    settings s;
    s.mode = behaviour::reset_after_request;
    impl_->set(s);
}

void local_server::answer_by_rule(answer_rule rule)
{
    settings s;
    s.rule = std::move(rule);
    impl_->set(s);
}

void local_server::hold_all_slots(bool hold)
{
    if (hold)
        impl_->hold();
    else
        impl_->unhold();
}

std::size_t local_server::requests_served() const
{
    std::lock_guard g(impl_->lock);
    return impl_->served;
}

std::vector<std::uint8_t> local_server::last_request_bytes() const
{
    std::lock_guard g(impl_->lock);
    return impl_->last_bytes;
}

std::optional<ipc::request> local_server::last_request() const
{
    std::lock_guard g(impl_->lock);
    return impl_->last;
}

void local_server::wait_served(std::size_t n) const
{
    std::unique_lock g(impl_->lock);
    impl_->served_changed.wait(g, [&] { return impl_->served >= n; });
}

} // namespace standin
