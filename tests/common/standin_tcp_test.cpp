// The stand-in local server on loopback TCP, the way the pipe relay reaches
// it for Windows programs under Wine: the same bytes, keys and faults as
// through the socket file.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "digest_info.h"
#include "stand_in_server.h"
#include "test_env.h"
#include "wire_bytes.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// What a client saw of one connection: every byte until the end, and how it
// ended (eof when the server closed in order).
struct exchange_result {
    // Every byte received, including those delivered by the read that also reported the end, so a
    // partial answer before a reset is kept.
    wire::bytes answer;
    // The error that stopped reading: eof for an orderly close, connection_reset when the server
    // reset the connection; it is never left clear on return.
    boost::system::error_code end;
};

// Opens a new connection for each call, sends the whole request, then reads until the server ends
// the connection; there is no timeout, so a server that never closes blocks the test. Connect and
// write use the throwing Asio overloads.
exchange_result exchange_over_tcp(std::uint16_t port, const wire::bytes& request)
{
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    asio::write(socket, asio::buffer(request));
    exchange_result r;
    std::uint8_t chunk[4096];
    for (;;) {
        // The error_code overload does not throw; the n bytes are appended before the error is
        // checked, so nothing from the final read is lost.
        const std::size_t n = socket.read_some(asio::buffer(chunk), r.end);
        r.answer.insert(r.answer.end(), chunk, chunk + n);
        // Any error, eof included, ends the loop; this is the only way out.
        if (r.end)
            return r;
    }
}

struct pkey_free {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct ctx_free {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};

// Parses a DER certificate and returns its public key, throwing runtime_error when the bytes are
// not a certificate. X509_get_pubkey returns its own reference to the key, so the certificate can
// be freed right after.
std::unique_ptr<EVP_PKEY, pkey_free> public_key_of(const std::vector<std::byte>& der)
{
    // d2i_X509 advances the pointer it is given, so a copy of the data pointer is passed.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x)
        throw std::runtime_error("not a certificate");
    std::unique_ptr<EVP_PKEY, pkey_free> k(X509_get_pubkey(x));
    X509_free(x);
    return k;
}

// OpenSSL's own verification of a SHA-256 signature over hash: PKCS#1 v1.5
// (OpenSSL builds the DigestInfo itself) or PSS with a 32-byte salt.
bool verifies(const std::vector<std::byte>& cert_der, const std::vector<std::byte>& sig,
              const std::vector<std::byte>& hash, bool pss)
{
    const auto key = public_key_of(cert_der);
    std::unique_ptr<EVP_PKEY_CTX, ctx_free> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    // A setup failure returns false rather than throwing, so it shows up as a failed EXPECT_TRUE.
    if (EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1)
        return false;
    // The PSS settings apply only to the PSS case; the salt length of 32 matches the length sent
    // in that case's mechanism.
    if (pss && (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
                EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha256()) != 1 ||
                EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), 32) != 1))
        return false;
    // EVP_PKEY_verify returns 1 only for a valid signature; both 0 and negative error results
    // become false.
    return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()),
                           sig.size(), reinterpret_cast<const unsigned char*>(hash.data()),
                           hash.size()) == 1;
}

// 32 bytes, the size of a SHA-256 digest; it is signed as given and never hashed.
const std::vector<std::byte> test_hash(32, std::byte{0x42});

class standin_tcp : public testing::Test {
protected:
    // Each test gets a new server in TCP mode, so fault settings and request counters start fresh.
    standin::local_server server{standin::loopback_tcp{}};
};

TEST_F(standin_tcp, listens_on_a_port_of_its_own_and_no_socket_file)
{
    EXPECT_NE(server.tcp_port(), 0);
    EXPECT_TRUE(server.socket_path().empty());
}

TEST_F(standin_tcp, answers_the_certificate_list_byte_for_byte)
{
    const wire::bytes request = wire::write(ipc::request(ipc::request_get_cert{}));
    const auto r = exchange_over_tcp(server.tcp_port(), request);
    // The server closes in order after answering, so reading ends in eof and not in a reset.
    EXPECT_EQ(r.end, asio::error::eof);

    // The expected list follows the server's identities in order, which is the order the encoder
    // must keep.
    ipc::response_get_cert expected;
    for (const auto& id : server.identities())
        expected.certs.push_back(id.to_cert());
    EXPECT_EQ(r.answer, standin::encode_response(expected));
    EXPECT_EQ(ipc::check_response<ipc::response_get_cert>(wire::read_response(r.answer)), expected);
    // What the server read is exactly what was written.
    EXPECT_EQ(server.last_request_bytes(), request);
    // One connection carries one request, so one exchange counts once.
    EXPECT_EQ(server.requests_served(), 1u);
}

TEST_F(standin_tcp, signatures_verify_with_openssl)
{
    // Signatures are checked with the public key from the first identity's certificate.
    const auto& cert = server.identities().at(0).cert_der;
    struct {
        const char* name;
        ipc::mechanism mechanism;
        std::vector<std::byte> data;
        bool pss;
    } const cases[] = {
        {"pkcs1", ipc::mechanism_pkcs1_v15{}, test_support::sha256_digest_info(test_hash), false},
        {"pss", ipc::mechanism_pkcs1_pss{"sha256", "mgf1sha256", 32}, test_hash, true},
    };
    for (const auto& c : cases) {
        // Each case uses its own connection.
        const auto r = exchange_over_tcp(
            server.tcp_port(), wire::write(ipc::request(ipc::request_sign{c.mechanism, {c.data}})));
        const auto sig =
            ipc::check_response<ipc::response_sign>(wire::read_response(r.answer)).signature.data;
        // An RSA signature is as long as the modulus, so 256 bytes means a 2048-bit key.
        EXPECT_EQ(sig.size(), 256u) << c.name;
        // Both cases are verified against test_hash: for PKCS#1 the data sent was the DigestInfo,
        // which OpenSSL rebuilds from the hash and the digest set in verifies.
        EXPECT_TRUE(verifies(cert, sig, test_hash, c.pss)) << c.name;
    }
}

TEST_F(standin_tcp, shows_the_faults_it_is_told_to)
{
    const wire::bytes request = wire::write(ipc::request(ipc::request_get_cert{}));

    server.answer_error(static_cast<std::int32_t>(ipc::error_code::user_canceled_auth),
                        "authorisation cancelled");
    auto r = exchange_over_tcp(server.tcp_port(), request);
    // The expected bytes carry 4, the numeric code the server writes for user_canceled_auth.
    EXPECT_EQ(r.answer, standin::encode_error_response(4, "authorisation cancelled"));
    try {
        // check_response throws ipc::exception carrying the server's text and code; reaching the
        // next line means it did not throw.
        ipc::check_response<ipc::response_get_cert>(wire::read_response(r.answer));
        ADD_FAILURE() << "no exception";
    } catch (const ipc::exception& e) {
        EXPECT_STREQ(e.what(), "authorisation cancelled");
        EXPECT_EQ(e.code(), ipc::error_code::user_canceled_auth);
    }

    // Closed in order after the whole request: no byte, then end of file.
    server.read_and_close();
    // A fault setting stays in force for later connections until another one replaces it.
    r = exchange_over_tcp(server.tcp_port(), request);
    EXPECT_TRUE(r.answer.empty());
    EXPECT_EQ(r.end, asio::error::eof);
    // Although nothing came back, the server still read the entire request.
    EXPECT_EQ(server.last_request_bytes(), request);

    // Closed with the request unread: the connection is reset.
    server.reset_after_request();
    r = exchange_over_tcp(server.tcp_port(), request);
    EXPECT_TRUE(r.answer.empty());
    EXPECT_EQ(r.end, asio::error::connection_reset);

    // The first two bytes of a valid message and nothing more, so a client gets a truncated answer
    // followed by eof.
    server.answer_raw({0x01, 0x16});
    r = exchange_over_tcp(server.tcp_port(), request);
    EXPECT_EQ(r.answer, (wire::bytes{0x01, 0x16}));
    EXPECT_EQ(r.end, asio::error::eof);

    server.answer_normally();
    r = exchange_over_tcp(server.tcp_port(), request);
    // Alternative 1 is response_get_cert, so the normal answer is back.
    EXPECT_EQ(wire::read_response(r.answer).which(), 1);
}

TEST_F(standin_tcp, busy_is_not_shown_over_tcp)
{
    // Busy slots cannot be shown in TCP mode, and the refusal leaves the server working.
    EXPECT_THROW(server.hold_all_slots(true), std::logic_error);
    // Still serving.
    const auto r =
        exchange_over_tcp(server.tcp_port(), wire::write(ipc::request(ipc::request_get_cert{})));
    EXPECT_EQ(wire::read_response(r.answer).which(), 1);
}

// --- the server as a process --------------------------------------------------

std::vector<std::byte> file_bytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    const std::vector<char> chars((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::vector<std::byte> out(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i)
        out[i] = static_cast<std::byte>(chars[i]);
    return out;
}

TEST(standin_tcp_process, prints_its_ports_serves_there_and_takes_control_commands)
{
    testenv::temp_dir dir;
    const auto out = dir.path() / "server.out";
    const auto pid = dir.path() / "server.pid";
    // Runs the server in the background through the shell, with stdout and stderr sent to a file
    // and its pid recorded from $!. Port 0 lets the server pick both ports, and XDG_RUNTIME_DIR
    // points at the temporary directory so the socket-file check below looks there.
    const std::string start =
        "XDG_RUNTIME_DIR=" + dir.path().string() + " " + std::string(STANDIN_SERVER) +
        " --tcp-port 0 --control-port 0 --cert-dir " + (dir.path() / "certs").string() + " > " +
        out.string() + " 2>&1 & echo $! > " + pid.string();
    ASSERT_EQ(std::system(start.c_str()), 0);
    // The destructor sends SIGTERM however the test ends, including when an ASSERT returns early.
    struct stop {
        std::filesystem::path pid;
        ~stop() { std::system(("kill -TERM $(cat " + pid.string() + ")").c_str()); }
    } const stopper{pid};

    std::vector<std::string> lines;
    // Polls up to 300 times, 100 ms apart (about 30 s), rereading the whole file each time because
    // output can arrive partly written, until the last line is "ready".
    for (int i = 0; i < 300 && (lines.empty() || lines.back() != "ready"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream in(out);
        lines.clear();
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 3u);
    // rfind at position 0 is a starts-with test.
    ASSERT_EQ(lines[0].rfind("tcp-port ", 0), 0u) << lines[0];
    ASSERT_EQ(lines[1].rfind("control-port ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "ready");
    // 9 and 13 are the lengths of "tcp-port " and "control-port "; stoul throws if no number
    // follows.
    const auto port = static_cast<std::uint16_t>(std::stoul(lines[0].substr(9)));
    const auto control_port = static_cast<std::uint16_t>(std::stoul(lines[1].substr(13)));
    ASSERT_NE(port, 0);
    ASSERT_NE(control_port, 0);

    const wire::bytes request = wire::write(ipc::request(ipc::request_get_cert{}));
    auto r = exchange_over_tcp(port, request);
    const auto certs =
        ipc::check_response<ipc::response_get_cert>(wire::read_response(r.answer)).certs;
    // The server wrote two certificates into the certs directory; the first one served must equal
    // the bytes of cert-1.der.
    ASSERT_EQ(certs.size(), 2u);
    EXPECT_EQ(certs[0].value.data, file_bytes(dir.path() / "certs" / "cert-1.der"));
    // No socket file: the pipe namespace is left alone.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / standin::pipe_file_name));

    // A control command, then the fault it set.
    {
        asio::io_context io;
        tcp::socket control(io);
        control.connect(tcp::endpoint(asio::ip::address_v4::loopback(), control_port));
        // A control command is one line of the form "error <code> <text>"; the fault it sets
        // applies to later connections on the serving port.
        asio::write(control, asio::buffer(std::string("error 3 login cancelled\n")));
        std::string reply(3, '\0');
        // asio::read blocks until exactly the three bytes of the reply have arrived.
        asio::read(control, asio::buffer(reply));
        EXPECT_EQ(reply, "ok\n");
    }
    r = exchange_over_tcp(port, request);
    EXPECT_EQ(r.answer, standin::encode_error_response(3, "login cancelled"));
}

} // namespace
