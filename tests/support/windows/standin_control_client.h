// The Windows test programs' side of the stand-in's control commands (see
// stand_in_control.h): sets the faults of the Linux stand-in behind the
// pipe relay and asks what it received.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace relay {

// A stand-in identity as the "identity N" command gives it: the certificate
// id, the modulus and the exponent, each as hexadecimal text.
struct standin_identity {
    std::string id;
    std::string modulus;
    std::string exponent;
};

class standin_control {
public:
    // Connects to 127.0.0.1:port; std::runtime_error when it cannot.
    explicit standin_control(std::uint16_t port);
    ~standin_control();

    standin_control(const standin_control&) = delete;
    standin_control& operator=(const standin_control&) = delete;

    // Sends one command line; returns the reply line. std::runtime_error
    // when the reply is an error or the connection fails.
    std::string send(const std::string& command);

    // The stand-in's identity i; throws as send does.
    standin_identity identity(int i);

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// The ports the harness gives the Windows test programs: the stand-in's
// control port (TESSARINE_STANDIN_CONTROL_PORT) and its loopback TCP port
// (TESSARINE_STANDIN_TCP_PORT); 0 when not set.
std::uint16_t standin_control_port();
std::uint16_t standin_tcp_port();

} // namespace relay
