// Helpers of the wire-format tests: bytes from hex text, and archives over
// memory.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "messages.h"
#include "portable_binary_iarchive.h"
#include "portable_binary_oarchive.h"
#include "serialization.h"

namespace wire {

using bytes = std::vector<std::uint8_t>;

// "01 16 73" -> {0x01, 0x16, 0x73}
inline bytes hex(const std::string& text)
{
    bytes out;
    std::istringstream in(text);
    std::string b;
    while (in >> b)
        out.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
    return out;
}

inline bytes concat(bytes a, const bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The 27 bytes every message starts with.
inline const bytes header =
    hex("01 16 73 65 72 69 61 6c 69 7a 61 74 69 6f 6e 3a 3a 61 72 63 68 69 76 65 01 13 00");

inline std::vector<std::byte> as_bytes(std::initializer_list<int> values)
{
    std::vector<std::byte> out;
    for (int v : values)
        out.push_back(static_cast<std::byte>(v));
    return out;
}

inline std::string to_string(const bytes& b)
{
    return std::string(b.begin(), b.end());
}

template <class T> bytes write(const T& message)
{
    std::stringbuf sb(std::ios::out | std::ios::binary);
    {
        portable_binary_oarchive ar(sb);
        ar << message;
    }
    const std::string s = sb.str();
    return bytes(s.begin(), s.end());
}

// Reads one message of type T into `into` (keeps what was read on failure).
template <class T>
void read_into(const bytes& in, T& into,
               unsigned size_limit = portable_binary_iarchive::default_size_limit)
{
    std::stringbuf sb(to_string(in), std::ios::in | std::ios::binary);
    portable_binary_iarchive ar(sb, 0, size_limit);
    ar >> into;
}

// Reads a response as the exchange does: preset to an empty error first.
inline ipc::response
read_response(const bytes& in, unsigned size_limit = portable_binary_iarchive::default_size_limit)
{
    ipc::response r = ipc::response_error{};
    read_into(in, r, size_limit);
    return r;
}

} // namespace wire
