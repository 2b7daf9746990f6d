// The stand-in local server: serves the pipe (a Unix socket in a test's own
// pipe namespace) with real RSA-2048 keys and certificates, and can be told
// to misbehave in every way the pipe client must survive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "messages.h"
#include "stand_in_codec.h"

namespace standin {

// The fixed file name of the pipe inside the pipe namespace.
inline constexpr const char* pipe_file_name = "t7hqm2xo9wrelu4dnc8fzb6yai3kpgs1";

struct evp_pkey_free {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};

// One key with its self-signed certificate. The fields are those the server
// answers in an ipc::cert.
struct identity {
    std::vector<std::byte> id;       // SHA-1 of the DER public key (SubjectPublicKeyInfo)
    std::vector<std::byte> cert_der; // the certificate, DER
    std::vector<std::byte> issuer;   // DER Name
    std::vector<std::byte> serial;   // DER INTEGER, as PKCS#11 wants it
    std::vector<std::byte> subject;  // DER Name
    std::vector<std::byte> modulus;  // big-endian, unsigned, no leading zero
    std::vector<std::byte> exponent; // big-endian, unsigned (01 00 01)
    std::shared_ptr<EVP_PKEY> key;   // private key; also verifies

    ipc::cert to_cert() const;
    std::string cert_pem() const;
};

// n RSA-2048 identities ("Tessarine Test Key 1" ...). Generated once per
// process and handed out again; the first n of the cache.
const std::vector<identity>& test_identities(int n);

// Where the server listens instead of the socket file: 127.0.0.1 and this
// port, 0 for one the system picks. For programs that cannot reach a Unix
// socket (Windows programs under Wine, through a relay); the same keys,
// answers and faults as on the socket file.
struct loopback_tcp {
    std::uint16_t port = 0;
};

// What the server does with the connections that follow.
enum class behaviour {
    normal,                // answer the request (real certificates, real signatures)
    error,                 // answer an error response with a given code and text
    certificates,          // answer a given certificate list, whatever was asked
    signature,             // answer a given signature, whatever was asked
    raw,                   // read the request, write given bytes, close
    close_without_reading, // accept and close at once
    read_and_close,        // read the whole request, close without answering (EOF)
    reset_after_request,   // let the request arrive, close with it unread (reset)
};

// How to answer one request, chosen from the request itself by a rule, so
// that clients on many threads each know what their own exchange will meet.
// Only the modes that come after the whole request has been read apply:
// normal, error, certificates, signature, raw and read_and_close.
struct answer {
    behaviour mode = behaviour::normal;
    std::int32_t error_code = 0;
    std::string error_text;
    std::vector<ipc::cert> certs;
    std::vector<std::byte> signature;
    std::vector<std::uint8_t> raw;
};
// The request as read (empty when it could not be decoded) and the number
// of requests that the rule was asked about before it, from 0. The rule is
// copied for each connection: state it keeps across requests must be
// shared (held by a shared_ptr, say).
using answer_rule =
    std::function<answer(const std::optional<ipc::request>& request, std::size_t sequence)>;

// Answers get-certificates with its identities in order, and sign requests
// with a real signature of the first identity's key (requests name no key);
// a request it cannot decode gets error 10 "bad request".
//
// The client finds the socket through pipe_name(), which reads
// XDG_RUNTIME_DIR once, at its first use: set XDG_RUNTIME_DIR to the same
// directory before that (at the start of main or in a gtest Environment).
class local_server {
public:
    // Listens on <runtime_dir>/<pipe_file_name> (the directory is created if
    // missing) and serves on a thread of its own, one request per
    // connection, until destroyed. n_keys identities from test_identities.
    explicit local_server(std::filesystem::path runtime_dir, int n_keys = 2);
    // Listens on loopback TCP instead, served the same way.
    explicit local_server(loopback_tcp where, int n_keys = 2);
    ~local_server(); // stops, closes and removes the socket file

    local_server(const local_server&) = delete;
    local_server& operator=(const local_server&) = delete;

    const std::vector<identity>& identities() const;
    std::filesystem::path socket_path() const; // empty on loopback TCP
    std::uint16_t tcp_port() const;            // the port bound; 0 on the socket file

    // Fault injection; each applies to the connections accepted after it.
    void answer_normally();
    void answer_error(std::int32_t code, std::string text);
    void answer_certificates(std::vector<ipc::cert> certs);
    void answer_signature(std::vector<std::byte> fixed);
    void answer_raw(std::vector<std::uint8_t> bytes); // e.g. truncated or garbage
    void close_without_reading();
    void read_and_close();
    void reset_after_request();
    // Reads each request whole and answers it as the rule says. The rule
    // runs on the server's thread, one request at a time.
    void answer_by_rule(answer_rule rule);

    // Busy: stops accepting and fills every slot of the listen queue, so a
    // client's connect finds no free slot. false frees them again. The
    // socket file listener only (std::logic_error on loopback TCP, where a
    // connect to a full queue waits instead of failing).
    void hold_all_slots(bool hold);

    // Connections handled to their end (answered or closed as told).
    std::size_t requests_served() const;
    // The bytes and the decoded request of the last connection that sent a
    // complete request; empty before.
    std::vector<std::uint8_t> last_request_bytes() const;
    std::optional<ipc::request> last_request() const;

    // Blocks until requests_served() reaches n (for tests that must know the
    // server is done with a connection before they look).
    void wait_served(std::size_t n) const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Signs as the server does: PKCS#1 v1.5 over a DigestInfo, or PSS over a bare
// hash with the mechanism's hash, MGF1 hash and salt length. Throws
// std::runtime_error on failure (unknown hash name, wrong length).
std::vector<std::byte> sign(EVP_PKEY* key, const ipc::mechanism& m,
                            const std::vector<std::byte>& data);

} // namespace standin
