#include "stand_in_control.h"

#include <chrono>
#include <cstddef>
#include <istream>
#include <sstream>
#include <thread>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include "hex_text.h"

namespace standin {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A waiting command gives up after this, so the listener can always stop.
constexpr auto wait_served_limit = std::chrono::seconds(10);

// Parses two characters at a time. The used check catches a pair such as "4g", where stoul stops
// after the 4. Text that is not hex at all, such as "zz", makes stoul itself throw. Empty text
// gives an empty vector. Every throw here becomes an error reply through apply_control_command.
std::vector<std::uint8_t> from_hex(const std::string& text)
{
    if (text.size() % 2 != 0)
        throw std::invalid_argument("odd number of hex digits");
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::size_t used = 0;
        const auto value = std::stoul(text.substr(i, 2), &used, 16);
        if (used != 2)
            throw std::invalid_argument("not a hex digit");
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

// Deleter that lets unique_ptr free the EVP_PKEY_CTX on every exit path.
struct ctx_free {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};

// OpenSSL's verdict on a signature over an already computed hash: PKCS#1
// v1.5 (OpenSSL builds the DigestInfo) or PSS with MGF1 of the same hash.
bool verifies(EVP_PKEY* key, const std::string& padding, const std::string& hash_name, int salt_len,
              const std::vector<std::uint8_t>& hash, const std::vector<std::uint8_t>& signature)
{
    // The hash is given by name and set as the signature digest, so EVP_PKEY_verify takes the hash
    // bytes themselves as its input. The result is true only when it returns 1; a mismatch (0) and
    // an error (negative) both give false.
    const EVP_MD* md = EVP_get_digestbyname(hash_name.c_str());
    if (!md)
        throw std::invalid_argument("unknown hash " + hash_name);
    std::unique_ptr<EVP_PKEY_CTX, ctx_free> ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
        throw std::runtime_error("EVP_PKEY_verify_init");
    if (padding == "pss") {
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), salt_len) != 1)
            throw std::runtime_error("PSS parameters");
    } else if (padding != "pkcs1") {
        throw std::invalid_argument("unknown padding " + padding);
    }
    return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), hash.data(),
                           hash.size()) == 1;
}

// The rest of the line after the command word and one space.
std::string rest_of(std::istringstream& in)
{
    std::string rest;
    // Only one space is skipped, so for "error 5  x" the text is " x", with its leading space
    // kept.
    if (in.peek() == ' ')
        in.get();
    std::getline(in, rest);
    return rest;
}

// Each command that does not return early falls through to the final "ok".
std::string run(local_server& server, const std::string& line)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "normal") {
        server.answer_normally();
    } else if (command == "error") {
        std::int32_t code = 0;
        if (!(in >> code))
            return "error missing code";
        server.answer_error(code, rest_of(in));
    } else if (command == "signature") {
        const auto bytes = from_hex(rest_of(in));
        // Copies the bytes into std::byte, because answer_signature takes that type.
        std::vector<std::byte> signature(bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i)
            signature[i] = static_cast<std::byte>(bytes[i]);
        server.answer_signature(std::move(signature));
    } else if (command == "raw") {
        server.answer_raw(from_hex(rest_of(in)));
    } else if (command == "close-without-reading") {
        server.close_without_reading();
    } else if (command == "read-and-close") {
        server.read_and_close();
    } else if (command == "reset-after-request") {
        server.reset_after_request();
    } else if (command == "served") {
        return "ok " + std::to_string(server.requests_served());
    } else if (command == "wait-served") {
        std::size_t n = 0;
        if (!(in >> n))
            return "error missing count";
        // The loop polls every millisecond for up to ten seconds. It blocks the io_context's only
        // thread, so other control connections wait until it ends. The server's own thread keeps
        // serving meanwhile.
        const auto until = std::chrono::steady_clock::now() + wait_served_limit;
        while (server.requests_served() < n) {
            if (std::chrono::steady_clock::now() > until)
                return "error timed out at " + std::to_string(server.requests_served());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } else if (command == "last-request") {
        return "ok " + test_support::hex_text(server.last_request_bytes());
    } else if (command == "identity") {
        std::size_t i = 0;
        if (!(in >> i) || i >= server.identities().size())
            return "error no such identity";
        const auto& id = server.identities()[i];
        return "ok " + test_support::hex_text(id.id) + " " + test_support::hex_text(id.modulus) +
               " " + test_support::hex_text(id.exponent);
    } else if (command == "verify") {
        std::size_t i = 0;
        std::string padding, hash_name, hash, signature;
        int salt_len = 0;
        // The arguments are parsed left to right. For pss, the salt length has to come before the
        // hash hex, as in "verify 0 pss sha256 32 <hash hex> <signature hex>". The hash name is
        // checked only later, inside verifies.
        if (!(in >> i >> padding >> hash_name) || i >= server.identities().size() ||
            (padding == "pss" && !(in >> salt_len)) || !(in >> hash >> signature))
            return "error usage: verify <identity> pkcs1|pss <hash> [<salt length>] <hash hex> "
                   "<signature hex>";
        // An unknown hash, an unknown padding or bad hex throws here and comes back as "error
        // <what>". Only a clean verdict of false gives this reply.
        if (!verifies(server.identities()[i].key.get(), padding, hash_name, salt_len,
                      from_hex(hash), from_hex(signature)))
            return "error the signature does not verify";
    } else {
        return "error unknown command";
    }
    return "ok";
}

// One control connection: a reply for each line until the client closes.
class control_session : public std::enable_shared_from_this<control_session> {
public:
    control_session(tcp::socket socket, local_server& server)
        : socket_(std::move(socket)), server_(server)
    {
    }

    // Each handler holds a shared_ptr to the session, which keeps it alive. When any read or write
    // fails, no new operation is queued, and the session and its socket go away with the last
    // handler. out_ is a member so that the reply buffer outlives async_write.
    void read()
    {
        asio::async_read_until(
            socket_, in_, '\n',
            [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                if (ec)
                    return;
                // The streambuf may already hold more than one line. getline takes one line only,
                // and the next async_read_until completes at once if a whole line is still
                // buffered.
                std::istream lines(&self->in_);
                std::string line;
                std::getline(lines, line);
                // Drops a trailing carriage return, so clients that end lines with CRLF get the
                // same command.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                self->out_ = apply_control_command(self->server_, line) + "\n";
                asio::async_write(
                    self->socket_, asio::buffer(self->out_),
                    [self](const boost::system::error_code& write_error, std::size_t) {
                        if (!write_error)
                            self->read();
                    });
            });
    }

private:
    tcp::socket socket_;
    local_server& server_;
    asio::streambuf in_;
    std::string out_;
};

} // namespace

// Catches std::exception, which includes the invalid_argument and runtime_error thrown by from_hex
// and verifies.
std::string apply_control_command(local_server& server, const std::string& line)
{
    try {
        return run(server, line);
    } catch (const std::exception& e) {
        return std::string("error ") + e.what();
    }
}

// Members are set up in declaration order. io comes before the acceptor that uses it, and port is
// read from the acceptor once it is bound. With port 0, this gives the port the system chose.
struct control_listener::impl {
    local_server& server;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::uint16_t port;
    std::thread thread;

    impl(local_server& s, loopback_tcp where)
        : server(s), acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), where.port)),
          port(acceptor.local_endpoint().port())
    {
        // Queuing an accept before the thread starts gives io.run work; without it, run would
        // return at once.
        accept();
        thread = std::thread([this] { io.run(); });
    }

    ~impl()
    {
        // run returns once the posted stop runs, and any pending accept and session operations are
        // then left unrun. The thread is joined before the acceptor and io are destroyed.
        asio::post(io, [this] { io.stop(); });
        thread.join();
    }

    void accept()
    {
        // An error (for example, after stop) ends the accept loop. Otherwise the new session
        // starts reading and the next accept is queued.
        acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
            if (ec)
                return;
            std::make_shared<control_session>(std::move(socket), server)->read();
            accept();
        });
    }
};

control_listener::control_listener(local_server& server, loopback_tcp where)
    : impl_(std::make_unique<impl>(server, where))
{
}

control_listener::~control_listener() = default;

// The port actually bound, which differs from where.port when that was 0.
std::uint16_t control_listener::port() const
{
    return impl_->port;
}

} // namespace standin
