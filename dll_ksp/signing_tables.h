// Signing by CNG's hash algorithm identifiers: each names a row of the wire
// table (hash length, PSS parameters, DigestInfo prefix).
#pragma once

#include <cstddef>
#include <vector>

#include "cng.h"
#include "messages.h"
#include "signing_wire.h"

namespace ksp {

// The signature length of the provider's 2048-bit keys.
inline constexpr DWORD signature_length = signing_wire::signature_length;

// Success when the identifier names a supported hash of hash_length bytes.
SECURITY_STATUS check_hash(LPCWSTR alg_id, DWORD hash_length);

// The DigestInfo of a hash: its algorithm's prefix followed by the hash.
// Only for an identifier that check_hash accepted.
std::vector<std::byte> make_digest_info(LPCWSTR alg_id, const BYTE* hash, DWORD hash_length);

// The PSS mechanism of an identifier that check_hash accepted.
ipc::mechanism make_pss_mechanism(LPCWSTR alg_id);

} // namespace ksp
