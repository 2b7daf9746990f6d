/*
 * Turns one row of the per-hash table into what a request carries. The row's names and salt length
 * become the PSS mechanism. Its DER prefix followed by the caller's hash value becomes a
 * DigestInfo.
 */
#include "signing_wire.h"

#include <string>

namespace signing_wire {

ipc::mechanism_pkcs1_pss pss_mechanism(hash h)
{
    const auto& v = values(h);
    ipc::mechanism_pkcs1_pss pss;
    pss.hash_alg = std::string(v.name);
    pss.mgf = std::string(v.mgf1_name);
    pss.salt_len = v.salt_length;
    return pss;
}

std::vector<std::byte> digest_info(hash h, std::span<const std::uint8_t> hash_value)
{
    const auto& prefix = values(h).digest_info_prefix;
    std::vector<std::byte> data;
    data.reserve(prefix.size() + hash_value.size());
    for (const auto b : prefix)
        data.push_back(static_cast<std::byte>(b));
    for (const auto b : hash_value)
        data.push_back(static_cast<std::byte>(b));
    return data;
}

} // namespace signing_wire
