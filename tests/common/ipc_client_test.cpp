// The pipe client against the stand-in local server: whole exchanges with
// real keys, the stream's life, and the presence test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "pipe_client_fixture.h"
#include "platform/kernel_listener.h"
#include "signing_wire.h"
#include "wire_bytes.h"

namespace {

// Hands the environment to googletest, which owns it and runs its set-up before any test of this
// program.
const auto* const environment = testing::AddGlobalTestEnvironment(new pipe_namespace_environment);

// --- end to end with real keys ----------------------------------------------

struct pkey_free {
    // Deleters that let unique_ptr free OpenSSL objects with their own free functions.
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct ctx_free {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};

// The public key inside a certificate as the server sent it.
std::unique_ptr<EVP_PKEY, pkey_free> public_key_of(const ipc::cert& c)
{
    // d2i_X509 advances the pointer it is given, so it gets a local copy rather than the buffer's
    // own data pointer.
    const auto* p = reinterpret_cast<const unsigned char*>(c.value.data.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(c.value.data.size()));
    // Bytes that do not decode as a DER certificate give a null key, which the callers check.
    if (!x)
        return nullptr;
    // X509_get_pubkey returns its own reference to the key, so the certificate can be freed right
    // after.
    std::unique_ptr<EVP_PKEY, pkey_free> k(X509_get_pubkey(x));
    X509_free(x);
    return k;
}

TEST_F(pipe_client, get_certificates_returns_the_servers_certificates_in_order)
{
    const std::vector<ipc::cert> certs = get_certificates(s);
    // The server's identities fix both the number and the order of the certificates expected.
    ASSERT_EQ(certs.size(), server.identities().size());
    for (std::size_t i = 0; i < certs.size(); ++i) {
        EXPECT_EQ(certs[i], server.identities()[i].to_cert()) << i;
        // A 256-byte modulus is a 2048-bit key, and {1, 0, 1} is the exponent 65537.
        EXPECT_EQ(certs[i].modulus.data.size(), 256u);
        EXPECT_EQ(certs[i].exponent.data, wire::as_bytes({1, 0, 1}));
        ASSERT_NE(public_key_of(certs[i]), nullptr);
    }
    EXPECT_FALSE(s.is_open());
    // The variant index of the last request shows it was the certificate request; the PSS test
    // checks index 1 for request_sign.
    EXPECT_EQ(server.last_request()->which(), 0);
}

// name serves as the test's name and as the PSS hash names, md yields OpenSSL's digest, and id is
// the signing table's entry for the same hash.
struct hash_case {
    const char* name;
    const EVP_MD* (*md)();
    signing_wire::hash id;
};

std::ostream& operator<<(std::ostream& os, const hash_case& c)
{
    return os << c.name;
}

class signing : public pipe_client, public testing::WithParamInterface<hash_case> {
protected:
    // Verifies with the public key of the first certificate, which signs.
    bool verifies(const std::vector<std::byte>& sig, const std::vector<std::byte>& hash, bool pss)
    {
        // Fetches the certificates in a separate exchange, after the signature was received.
        auto key = public_key_of(get_certificates(s).at(0));
        std::unique_ptr<EVP_PKEY_CTX, ctx_free> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
        const EVP_MD* md = GetParam().md();
        // Setting the signature digest makes OpenSSL check a PKCS#1 v1.5 signature against the
        // DigestInfo it builds around hash, not against hash itself.
        if (EVP_PKEY_verify_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
            return false;
        // For PSS, MGF1 uses the same digest and the salt length equals the digest size, matching
        // the mechanism the test sends.
        if (pss && (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
                    EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) != 1 ||
                    EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), EVP_MD_get_size(md)) != 1))
            return false;
        const int rc = EVP_PKEY_verify(
            ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
            reinterpret_cast<const unsigned char*>(hash.data()), hash.size());
        // EVP_PKEY_verify returns 1 only for a good signature; zero and negative values both count
        // as failure.
        return rc == 1;
    }

    std::vector<std::byte> hash() const
    {
        // Deterministic bytes as long as the digest, for example 32 for sha256 and 64 for sha512.
        return some_bytes(static_cast<std::size_t>(EVP_MD_get_size(GetParam().md())), 7);
    }
};

TEST_P(signing, pkcs1_v15_over_a_digest_info_verifies)
{
    // OpenSSL's check below builds the DigestInfo itself: the signing
    // table's prefix must be the one it expects.
    const auto h = hash();
    // digest_info takes uint8_t values, so the std::byte hash is converted.
    std::vector<std::uint8_t> value;
    for (const auto b : h)
        value.push_back(static_cast<std::uint8_t>(b));
    const auto data = signing_wire::digest_info(GetParam().id, value);

    // The DigestInfo itself is the data sent, and the server signs it as it is.
    const auto sig = get_signature(s, ipc::mechanism_pkcs1_v15{}, data);
    EXPECT_EQ(sig.size(), 256u);
    EXPECT_TRUE(verifies(sig, h, false));
    EXPECT_FALSE(s.is_open());
}

TEST_P(signing, pss_over_a_bare_hash_verifies)
{
    const std::string name = GetParam().name;
    const auto h = hash();
    // For sha256 this sends hash "sha256", mask generation "mgf1sha256" and a salt of 32 bytes.
    const ipc::mechanism_pkcs1_pss pss{name, "mgf1" + name, static_cast<std::int32_t>(h.size())};

    const auto sig = get_signature(s, pss, h);
    // The server must have received a sign request, index 1, whose mechanism equals the one sent.
    const auto received = server.last_request();
    ASSERT_TRUE(received && received->which() == 1);
    EXPECT_EQ(
        boost::get<ipc::mechanism_pkcs1_pss>(boost::get<ipc::request_sign>(*received).mechanism),
        pss);
    EXPECT_EQ(sig.size(), 256u);
    EXPECT_TRUE(verifies(sig, h, true));
}

// One instance per hash, named after it.
INSTANTIATE_TEST_SUITE_P(
    hashes, signing,
    testing::Values(hash_case{"sha1", EVP_sha1, signing_wire::hash::sha1},
                    hash_case{"sha256", EVP_sha256, signing_wire::hash::sha256},
                    hash_case{"sha384", EVP_sha384, signing_wire::hash::sha384},
                    hash_case{"sha512", EVP_sha512, signing_wire::hash::sha512}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(pipe_client, signatures_and_lists_of_any_length_arrive_as_sent)
{
    // The lengths cover empty, one byte, both sides of 256 and several thousand bytes, and each
    // signature must come back byte for byte.
    for (std::size_t n : {0u, 1u, 255u, 256u, 300u, 5000u}) {
        server.answer_signature(some_bytes(n));
        EXPECT_EQ(get_signature(s, ipc::mechanism_pkcs1_v15{}, some_bytes(51)), some_bytes(n)) << n;
    }
    // An empty certificate list arrives as an empty vector, not as an error.
    server.answer_certificates({});
    EXPECT_TRUE(get_certificates(s).empty());
}

TEST_F(pipe_client, streams_of_several_threads_exchange_side_by_side)
{
    std::vector<std::thread> threads;
    // Atomic because all threads count into it at once; six threads times five exchanges give 30.
    std::atomic<int> good{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            // Each thread uses its own stream, so the threads share only the server.
            ipc::stream own;
            own.exceptions(std::ios::failbit | std::ios::badbit);
            for (int i = 0; i < 5; ++i)
                if (get_certificates(own).size() == 2)
                    ++good;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 30);
}

TEST_F(pipe_client, disconnect_of_a_closed_stream_does_nothing)
{
    // Disconnecting a closed stream leaves it closed, both before any connect and when repeated
    // after one.
    disconnect(s);
    EXPECT_FALSE(s.is_open());
    connect(s);
    EXPECT_TRUE(s.is_open());
    disconnect(s);
    disconnect(s);
    EXPECT_FALSE(s.is_open());
}

// --- the pipe's name and the presence test -----------------------------------

std::vector<std::string>& asked_for()
{
    // A function-local static, so the paths collected by table_unreadable persist across tests in
    // the process until they are cleared.
    static std::vector<std::string> paths;
    return paths;
}

TEST_F(pipe_client, pipe_name_is_in_the_runtime_directory)
{
    // The expected name is a fixed file name inside the runtime directory.
    EXPECT_EQ(ipc::pipe_name(), (runtime_dir() / "t7hqm2xo9wrelu4dnc8fzb6yai3kpgs1").string());
    EXPECT_EQ(server.socket_path().string(), ipc::pipe_name());
}

// A socket file whose listener is gone, as a killed server leaves it.
void leave_socket_file_behind(const std::filesystem::path& p)
{
    // bind creates the socket file; when the acceptor is destroyed at the end of the function its
    // socket closes but the file stays, with nothing listening behind it.
    boost::asio::io_context io;
    boost::asio::local::stream_protocol::acceptor stale(io);
    stale.open();
    stale.bind(p.string());
    stale.listen();
}

TEST(presence, follows_a_listening_server_not_its_file)
{
    // Nothing has been started at the pipe's name yet.
    EXPECT_FALSE(ipc::is_server_running());
    {
        standin::local_server server(runtime_dir());
        EXPECT_TRUE(ipc::is_server_running());
    }
    // Stopped cleanly: the file went with it.
    EXPECT_FALSE(ipc::is_server_running());

    // A file alone, with no listener behind it, must not count.
    leave_socket_file_behind(ipc::pipe_name());
    ASSERT_TRUE(std::filesystem::exists(ipc::pipe_name()));
    EXPECT_FALSE(ipc::is_server_running());
    {
        // A new server on the same path.
        standin::local_server server(runtime_dir());
        // A server started again on the same path is seen.
        EXPECT_TRUE(ipc::is_server_running());
    }
    EXPECT_FALSE(ipc::is_server_running());
}

TEST(presence, only_a_listening_socket_that_is_the_file_itself_counts)
{
    namespace fs = std::filesystem;
    const fs::path pipe = ipc::pipe_name();
    // Listening, but under names that differ only in case or length.
    boost::asio::io_context io;
    // Both names are listened on in the same folder, so a check that matched case-insensitively or
    // by prefix would wrongly report a server.
    boost::asio::local::stream_protocol::acceptor upper(io), shorter(io);
    for (auto [a, name] : {std::pair{&upper, "T7HQM2XO9WRELU4DNC8FZB6YAI3KPGS1"},
                           std::pair{&shorter, "t7hqm2xo9wrelu4dnc8fzb6yai3kpgs"}}) {
        a->open();
        a->bind((runtime_dir() / name).string());
        a->listen();
    }
    EXPECT_FALSE(ipc::is_server_running());

    // A plain file and then a directory stand at the pipe's name, and neither is a socket.
    std::ofstream(pipe).put('x');
    EXPECT_FALSE(ipc::is_server_running()) << "plain file";
    fs::remove(pipe);
    fs::create_directory(pipe);
    EXPECT_FALSE(ipc::is_server_running()) << "directory";
    fs::remove(pipe);
    // The pipe's name a link to the live server of another namespace.
    standin::local_server elsewhere(runtime_dir() / "elsewhere");
    // Even a link that leads to a listening socket is not the file itself.
    fs::create_symlink(elsewhere.socket_path(), pipe);
    EXPECT_FALSE(ipc::is_server_running()) << "symbolic link to a listening socket";
    fs::remove(pipe);

    // The acceptors close when the test ends but their files would stay, so the files are removed
    // for later tests.
    fs::remove(runtime_dir() / "T7HQM2XO9WRELU4DNC8FZB6YAI3KPGS1");
    fs::remove(runtime_dir() / "t7hqm2xo9wrelu4dnc8fzb6yai3kpgs");
}

// The kernel's table as a process without netlink socket diagnostics finds it.
platform::kernel_listener_seen table_unreadable(const std::string& path)
{
    // Records each path it is asked about, then fails as a table read without netlink socket
    // diagnostics would.
    asked_for().push_back(path);
    throw platform::kernel_table_unreadable(EPERM, std::system_category(),
                                            "socket(AF_NETLINK, NETLINK_SOCK_DIAG)");
}

TEST(presence, a_server_the_kernels_table_shows_sees_no_connection)
{
    // Uses the default table reader.
    standin::local_server server(runtime_dir());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ipc::is_server_running());
    // With the table readable, presence is decided without connecting, so the server counts no
    // request.
    EXPECT_EQ(server.requests_served(), 0u);
}

TEST(presence, without_the_kernels_table_one_connection_decides)
{
    // Cleared first, since the list persists across tests.
    asked_for().clear();
    EXPECT_FALSE(ipc::is_server_running(ipc::pipe_name(), table_unreadable));
    EXPECT_TRUE(asked_for().empty()) << "the table is looked at only for a listed entry";

    // A stale file: one refused connection.
    leave_socket_file_behind(ipc::pipe_name());
    // A file whose listener is gone: the table is asked once for this path, and then a refused
    // connection gives false.
    EXPECT_FALSE(ipc::is_server_running(ipc::pipe_name(), table_unreadable));
    EXPECT_EQ(asked_for(), std::vector<std::string>{ipc::pipe_name()});
    std::filesystem::remove(ipc::pipe_name());

    // A live server: accepted, and closed again without a byte written.
    standin::local_server server(runtime_dir());
    EXPECT_TRUE(ipc::is_server_running(ipc::pipe_name(), table_unreadable));
    // Waits until the server has counted the connection before its counters are read.
    server.wait_served(1);
    EXPECT_EQ(server.requests_served(), 1u);
    // The presence test writes nothing on the connection it opens.
    EXPECT_TRUE(server.last_request_bytes().empty());

    // Busy: every slot of its queue taken, a live server all the same.
    server.hold_all_slots(true);
    EXPECT_TRUE(ipc::is_server_running(ipc::pipe_name(), table_unreadable));
    server.hold_all_slots(false);
}

TEST(presence, an_unlistable_namespace_counts_as_absent)
{
    // Moving the runtime directory away leaves nothing to list at the pipe's name.
    const auto saved = runtime_dir().string() + ".saved";
    std::filesystem::rename(runtime_dir(), saved);
    EXPECT_FALSE(ipc::is_server_running());
    // A file where the directory should be.
    std::ofstream(runtime_dir()).put('x');
    EXPECT_FALSE(ipc::is_server_running());
    // The file is removed first because a directory cannot be renamed onto an existing file.
    std::filesystem::remove(runtime_dir());
    std::filesystem::rename(saved, runtime_dir());
}

} // namespace
