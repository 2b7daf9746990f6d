// tessarine-pipe-exchange: one exchange over the local server's named pipe,
// the way the pipe client makes it, for checking the relay under Wine.
//
//   tessarine-pipe-exchange REQUEST_FILE ANSWER_FILE
//
// Opens the pipe as the pipe client does (CreateFileA, flags 0x40110000),
// writes the request a byte per write, reads until the server's end and
// writes every byte read to ANSWER_FILE. Prints "open failed: N" (the
// system error code) and exits 3 when the pipe cannot be opened; otherwise
// prints "answer: N bytes, ended by error M" and exits 0.
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/windows/stream_handle.hpp>

// After Asio, which brings in winsock2.h before windows.h as it must.
#include <windows.h>

#include "pipe_relay.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: tessarine-pipe-exchange REQUEST_FILE ANSWER_FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> request((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (!in.eof() && !in) {
        std::cerr << "cannot read " << argv[1] << '\n';
        return 2;
    }

    // FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION
    const HANDLE h = ::CreateFileA(relay::local_server_pipe, GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, OPEN_EXISTING, 0x40110000, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::cout << "open failed: " << ::GetLastError() << std::endl;
        return 3;
    }
    boost::asio::io_context io;
    boost::asio::windows::stream_handle pipe(io, h);

    boost::system::error_code ec;
    for (const char c : request) {
        pipe.write_some(boost::asio::buffer(&c, 1), ec);
        if (ec) {
            std::cout << "write failed: " << ec.value() << std::endl;
            return 1;
        }
    }
    std::vector<char> answer;
    std::vector<char> chunk(65536);
    for (;;) {
        const std::size_t n = pipe.read_some(boost::asio::buffer(chunk), ec);
        answer.insert(answer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        if (ec)
            break;
    }
    std::ofstream(argv[2], std::ios::binary)
        .write(answer.data(), static_cast<std::streamsize>(answer.size()));
    std::cout << "answer: " << answer.size() << " bytes, ended by error " << ec.value()
              << std::endl;
    return 0;
}
