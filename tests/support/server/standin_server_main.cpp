// tessarine-standin-server: the stand-in local server as a process, for
// black-box runs. Serves the pipe in the pipe namespace until SIGTERM.
//
//   tessarine-standin-server --cert-dir DIR [--keys N] [--tcp-port PORT]
//                            [--control-port PORT]
//                            [--fixed-signature | --error CODE TEXT]
//
// Writes DIR/cert-N.der and DIR/cert-N.pem (N from 1) and prints "ready"
// once it listens. --tcp-port listens on 127.0.0.1:PORT instead of the pipe
// (0: a free port), for Windows programs under Wine through the pipe relay,
// and prints "tcp-port PORT" with the port bound before "ready".
// --control-port serves the fault-injection commands of stand_in_control.h
// on 127.0.0.1:PORT (0: a free port) and prints "control-port PORT".
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "platform/pipe_socket_posix.h"
#include "stand_in_control.h"
#include "stand_in_server.h"

namespace {

int usage()
{
    std::cerr
        << "usage: tessarine-standin-server --cert-dir DIR [--keys N] "
           "[--tcp-port PORT] [--control-port PORT] [--fixed-signature | --error CODE TEXT]\n";
    return 2;
}

// A port number, 0 to 65535; -1 when the text is not one.
long parse_port(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value >= 0 && value <= 65535 ? value : -1;
}

void write_file(const std::filesystem::path& p, const void* data, std::size_t n)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path cert_dir;
    int keys = 2;
    bool fixed_signature = false;
    bool error = false;
    std::int32_t error_code = 0;
    std::string error_text;
    long tcp_port = -1;
    long control_port = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cert-dir" && i + 1 < argc)
            cert_dir = argv[++i];
        else if (arg == "--keys" && i + 1 < argc)
            keys = std::atoi(argv[++i]);
        else if (arg == "--tcp-port" && i + 1 < argc) {
            if ((tcp_port = parse_port(argv[++i])) < 0)
                return usage();
        } else if (arg == "--control-port" && i + 1 < argc) {
            if ((control_port = parse_port(argv[++i])) < 0)
                return usage();
        } else if (arg == "--fixed-signature")
            fixed_signature = true;
        else if (arg == "--error" && i + 2 < argc) {
            error = true;
            error_code = static_cast<std::int32_t>(std::strtol(argv[i + 1], nullptr, 10));
            error_text = argv[i + 2];
            i += 2;
        } else
            return usage();
    }
    if (cert_dir.empty() || keys < 0 || (fixed_signature && error))
        return usage();

    try {
        boost::asio::io_context io;
        boost::asio::signal_set signals(io, SIGTERM, SIGINT);

        std::unique_ptr<standin::local_server> listening;
        if (tcp_port >= 0)
            listening = std::make_unique<standin::local_server>(
                standin::loopback_tcp{static_cast<std::uint16_t>(tcp_port)}, keys);
        else
            listening = std::make_unique<standin::local_server>(platform::pipe_namespace(), keys);
        standin::local_server& server = *listening;
        if (fixed_signature)
            server.answer_signature(std::vector<std::byte>(256, std::byte{0x5a}));
        if (error)
            server.answer_error(error_code, error_text);

        std::filesystem::create_directories(cert_dir);
        int n = 1;
        for (const auto& id : server.identities()) {
            const auto base = cert_dir / ("cert-" + std::to_string(n++));
            write_file(base.string() + ".der", id.cert_der.data(), id.cert_der.size());
            const std::string pem = id.cert_pem();
            write_file(base.string() + ".pem", pem.data(), pem.size());
        }

        std::unique_ptr<standin::control_listener> control;
        if (control_port >= 0)
            control = std::make_unique<standin::control_listener>(
                server, standin::loopback_tcp{static_cast<std::uint16_t>(control_port)});

        if (tcp_port >= 0)
            std::cout << "tcp-port " << server.tcp_port() << '\n';
        if (control)
            std::cout << "control-port " << control->port() << '\n';
        std::cout << "ready" << std::endl;
        signals.async_wait([](const boost::system::error_code&, int) {});
        io.run();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "tessarine-standin-server: " << e.what() << '\n';
        return 1;
    }
}
