// Whole reads and writes on a pipe or socket descriptor, for the test
// support's child processes and their reports. Linux only.
#pragma once

#include <cerrno>
#include <cstddef>
#include <vector>

#include <unistd.h>

namespace testenv {

// Writes all n bytes, retrying after a signal; stops quietly at an error (a
// reader that went away).
inline void write_all(int fd, const void* data, std::size_t n) noexcept
{
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Reads exactly n bytes; false when the descriptor ends or fails first.
inline bool read_all(int fd, void* data, std::size_t n)
{
    auto* p = static_cast<unsigned char*>(data);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Reads until the descriptor ends (or fails).
inline std::vector<unsigned char> read_to_end(int fd)
{
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    for (;;) {
        const ssize_t r = ::read(fd, chunk, sizeof chunk);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return bytes;
        bytes.insert(bytes.end(), chunk, chunk + r);
    }
}

} // namespace testenv
