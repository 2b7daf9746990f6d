#include "signing_tables.h"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <string_view>

#include "signing_wire.h"

namespace ksp {

namespace {

// CNG's hash algorithm identifiers for the rows of the wire table.
struct cng_hash {
    platform::wide_string_view alg_id;
    signing_wire::hash hash;
};

constexpr std::array<cng_hash, 4> cng_hashes{{
    {BCRYPT_SHA1_ALGORITHM, signing_wire::hash::sha1},
    {BCRYPT_SHA256_ALGORITHM, signing_wire::hash::sha256},
    {BCRYPT_SHA384_ALGORITHM, signing_wire::hash::sha384},
    {BCRYPT_SHA512_ALGORITHM, signing_wire::hash::sha512},
}};
// One row for each hash of the wire table, in its order.
static_assert(std::equal(cng_hashes.begin(), cng_hashes.end(), signing_wire::hashes.begin(),
                         signing_wire::hashes.end(),
                         [](const cng_hash& c, const signing_wire::hash_values& w) {
                             return c.hash == w.id;
                         }));

// Null when the identifier names no hash of the table.
const cng_hash* find_hash(LPCWSTR alg_id)
{
    const platform::wide_string_view name(alg_id);
    const auto* row = std::find_if(cng_hashes.begin(), cng_hashes.end(),
                                   [&](const cng_hash& h) { return h.alg_id == name; });
    return row == cng_hashes.end() ? nullptr : row;
}

// The row of an identifier that check_hash accepted.
signing_wire::hash accepted_hash(LPCWSTR alg_id)
{
    const cng_hash* found = find_hash(alg_id);
    if (!found)
        throw std::out_of_range("no hash of the signing table");
    return found->hash;
}

} // namespace

SECURITY_STATUS check_hash(LPCWSTR alg_id, DWORD hash_length)
{
    if (!alg_id)
        return NTE_INVALID_PARAMETER;
    const cng_hash* found = find_hash(alg_id);
    if (!found)
        return NTE_NOT_SUPPORTED;
    return signing_wire::values(found->hash).hash_length == hash_length ? ERROR_SUCCESS
                                                                        : NTE_INVALID_PARAMETER;
}

std::vector<std::byte> make_digest_info(LPCWSTR alg_id, const BYTE* hash, DWORD hash_length)
{
    return signing_wire::digest_info(accepted_hash(alg_id),
                                     std::span<const std::uint8_t>(hash, hash_length));
}

ipc::mechanism make_pss_mechanism(LPCWSTR alg_id)
{
    return signing_wire::pss_mechanism(accepted_hash(alg_id));
}

} // namespace ksp
