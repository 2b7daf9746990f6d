// Fault injection for a stand-in local server in another process: a line
// protocol on loopback TCP, so that test programs that cannot call the
// server's methods (Windows programs under Wine) can still set what it
// answers and look at what it received.
//
// One command per line, one reply line each ("ok", "ok <value>" or
// "error <why>"):
//   normal                    answer_normally
//   error <code> [<text>]     answer_error (text: the rest of the line)
//   signature <hex>           answer_signature
//   raw <hex>                 answer_raw
//   close-without-reading     close_without_reading
//   read-and-close            read_and_close
//   reset-after-request       reset_after_request
//   served                    ok <requests_served>
//   wait-served <n>           waits for requests_served >= n, then ok
//   last-request              ok <hex of last_request_bytes>
//   identity <i>              ok <id> <modulus> <exponent> (hex) of identity i
//   verify <i> pkcs1 <hash> <hash hex> <signature hex>
//   verify <i> pss <hash> <salt length> <hash hex> <signature hex>
//                             ok when OpenSSL verifies the signature over the
//                             hash ("sha256", ...) with identity i's key
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stand_in_server.h"

namespace standin {

// Carries out one command line on server; returns the reply line (without
// its newline). Never throws for bad input: that is an "error" reply.
std::string apply_control_command(local_server& server, const std::string& line);

// Serves the commands on 127.0.0.1 (port 0: one the system picks) on a
// thread of its own until destroyed; any number of lines per connection.
class control_listener {
public:
    control_listener(local_server& server, loopback_tcp where);
    ~control_listener();

    control_listener(const control_listener&) = delete;
    control_listener& operator=(const control_listener&) = delete;

    std::uint16_t port() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

} // namespace standin
