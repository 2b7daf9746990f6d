// The values a signature request carries to the local server, per hash: the
// PSS hash and MGF1 names, the salt length, the DigestInfo prefix of PKCS#1
// v1.5 and the hash length. Both libraries sign through this one table and
// keep only their own names for its rows (CNG algorithm identifiers, PKCS#11
// mechanism and MGF values).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "messages.h"

namespace signing_wire {

// The signature length of the server's 2048-bit RSA keys.
inline constexpr std::size_t signature_length = 256;

// The hashes the server signs, in the order of the table.
enum class hash { sha1, sha256, sha384, sha512 };

struct hash_values {
    hash id;
    std::string_view name;      // the PSS hash_alg
    std::string_view mgf1_name; // the PSS mgf
    std::int32_t salt_length;   // the PSS salt_len
    std::size_t hash_length;    // the bytes of the hash itself
    // DER of the DigestInfo up to the hash (RFC 8017, section 9.2, note 1).
    std::span<const std::uint8_t> digest_info_prefix;
};

namespace prefix {
inline constexpr std::uint8_t sha1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                        0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
inline constexpr std::uint8_t sha256[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                          0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                          0x01, 0x05, 0x00, 0x04, 0x20};
inline constexpr std::uint8_t sha384[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                          0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                          0x02, 0x05, 0x00, 0x04, 0x30};
inline constexpr std::uint8_t sha512[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                          0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                          0x03, 0x05, 0x00, 0x04, 0x40};
} // namespace prefix

inline constexpr std::array<hash_values, 4> hashes{{
    {hash::sha1, "sha1", "mgf1sha1", 20, 20, prefix::sha1},
    {hash::sha256, "sha256", "mgf1sha256", 32, 32, prefix::sha256},
    {hash::sha384, "sha384", "mgf1sha384", 48, 48, prefix::sha384},
    {hash::sha512, "sha512", "mgf1sha512", 64, 64, prefix::sha512},
}};

constexpr const hash_values& values(hash h)
{
    return hashes[static_cast<std::size_t>(h)];
}

// The length of a whole DigestInfo: what PKCS#1 v1.5 signs.
constexpr std::size_t digest_info_length(hash h)
{
    return values(h).digest_info_prefix.size() + values(h).hash_length;
}

// The row of a PSS hash name; null for a name the table does not hold.
constexpr const hash_values* find_by_name(std::string_view name)
{
    const auto* row = std::find_if(hashes.begin(), hashes.end(),
                                   [&](const hash_values& v) { return v.name == name; });
    return row == hashes.end() ? nullptr : row;
}

// What the server reads from the table: every row is where its id says, its
// MGF1 is over its own hash, its salt is as long as its hash, and its prefix
// is a DER SEQUENCE that ends with the OCTET STRING header of the hash.
constexpr bool consistent(const hash_values& v)
{
    const auto& p = v.digest_info_prefix;
    return &values(v.id) == &v && v.mgf1_name.starts_with("mgf1") &&
           v.mgf1_name.substr(4) == v.name && v.salt_length >= 0 &&
           static_cast<std::size_t>(v.salt_length) == v.hash_length && p.size() >= 4 &&
           p[0] == 0x30 && p[1] + 2u == p.size() + v.hash_length && p[p.size() - 2] == 0x04 &&
           p.back() == v.hash_length;
}
static_assert(std::all_of(hashes.begin(), hashes.end(), consistent));
static_assert(digest_info_length(hash::sha1) == 35 && digest_info_length(hash::sha256) == 51 &&
              digest_info_length(hash::sha384) == 67 && digest_info_length(hash::sha512) == 83);
static_assert(find_by_name("sha384") == &values(hash::sha384) && !find_by_name("SHA384"));

// The PSS mechanism of a hash, as the request carries it.
ipc::mechanism_pkcs1_pss pss_mechanism(hash h);

// The DigestInfo of a hash value: the prefix of its hash followed by it.
std::vector<std::byte> digest_info(hash h, std::span<const std::uint8_t> hash_value);

} // namespace signing_wire
