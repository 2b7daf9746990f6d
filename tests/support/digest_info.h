// The SHA-256 DigestInfo (RFC 8017) of a hash value, as a signing application
// builds it for PKCS#1 v1.5: the signing table's prefix, then the hash. No OS
// and no OpenSSL, so Windows test programs use it too.
#pragma once

#include <cstdint>
#include <vector>

#include "signing_wire.h"

namespace test_support {

// Hash and result: bytes of any 8-bit type (std::byte, CK_BYTE).
template <class Byte = std::byte, class Hash> std::vector<Byte> sha256_digest_info(const Hash& hash)
{
    std::vector<std::uint8_t> value;
    for (const auto b : hash)
        value.push_back(static_cast<std::uint8_t>(b));
    std::vector<Byte> out;
    for (const auto b : signing_wire::digest_info(signing_wire::hash::sha256, value))
        out.push_back(static_cast<Byte>(b));
    return out;
}

} // namespace test_support
