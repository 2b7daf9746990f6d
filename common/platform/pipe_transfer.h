// The transfers of a pipe connection, alike over a Unix socket and over a
// Windows pipe handle: at most max_transfer bytes a call, as one overlapped
// ReadFile or WriteFile takes them.
#pragma once

#include <algorithm>
#include <cstddef>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

namespace platform::transfer {

inline constexpr std::size_t max_transfer = 65536;

// What one read gives: fewer than n bytes, 0 only at the end of the stream.
// Any other failure is the system error "read".
template <class Stream> std::size_t read_some(Stream& stream, char* s, std::size_t n)
{
    boost::system::error_code ec;
    const std::size_t got = stream.read_some(boost::asio::buffer(s, std::min(n, max_transfer)), ec);
    if (ec == boost::asio::error::eof)
        return got;
    if (ec)
        throw boost::system::system_error(ec, "read");
    return got;
}

// All n bytes, in chunks of at most max_transfer; a failure is the system
// error "write".
template <class Stream> void write_all(Stream& stream, const char* s, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const auto chunk = std::min(n - done, max_transfer);
        boost::system::error_code ec;
        boost::asio::write(stream, boost::asio::buffer(s + done, chunk), ec);
        if (ec)
            throw boost::system::system_error(ec, "write");
        done += chunk;
    }
}

} // namespace platform::transfer
