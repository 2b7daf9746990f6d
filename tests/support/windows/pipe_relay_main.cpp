// tessarine-pipe-relay: serves the local server's named pipe under Wine and
// forwards every connection to the stand-in local server on loopback TCP.
//
//   tessarine-pipe-relay --tcp-port PORT [--busy]
//
// PORT: what `tessarine-standin-server --tcp-port 0` printed. --busy serves
// with no free instance (every open fails with ERROR_PIPE_BUSY). Prints
// "ready" once the pipe exists and serves until it is ended.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <thread>

#include "pipe_relay.h"

namespace {

int usage()
{
    std::cerr << "usage: tessarine-pipe-relay --tcp-port PORT [--busy]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    long port = 0;
    bool busy = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tcp-port" && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port <= 0 || port > 65535)
                return usage();
        } else if (arg == "--busy") {
            busy = true;
        } else {
            return usage();
        }
    }
    if (port == 0)
        return usage();

    try {
        relay::pipe_relay relay(static_cast<std::uint16_t>(port));
        if (busy)
            relay.hold_all_instances(true);
        std::cout << "ready" << std::endl;
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    } catch (const std::exception& e) {
        std::cerr << "tessarine-pipe-relay: " << e.what() << '\n';
        return 1;
    }
}
