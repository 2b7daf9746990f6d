// The objects behind the provider and key handles and the operations of the
// key storage entries. Operations that can fail in normal use catch their
// failures and answer a status.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "cng.h"
#include "handles.h"
#include "ipc_client.h"
#include "messages.h"

namespace ksp {

// A provider handle may be used by several threads at once: each exchange
// with the local server opens a connection of its own on a stream of the
// call, so nothing of an exchange is kept here; the certificate cache is
// filled under its lock and never changes once present.
struct ksp_provider {
    std::mutex certificates_mutex;
    std::optional<std::vector<ipc::cert>> certificates; // fetched on the first export
};

struct ksp_key {
    std::vector<std::byte> id; // empty for a key made by create_key
};

handle_registry<ksp_provider>& providers();
handle_registry<ksp_key>& keys();

// Creates both tables and keeps them usable in a child of fork. Once, when
// the library is loaded: created then, they outlive the detach step.
void keep_registries_across_fork() noexcept;

SECURITY_STATUS open_provider(NCRYPT_PROV_HANDLE* provider);
SECURITY_STATUS open_key(NCRYPT_KEY_HANDLE* key, LPCWSTR key_name);
SECURITY_STATUS create_key(NCRYPT_KEY_HANDLE* key, LPCWSTR alg_id, LPCWSTR key_name);

// Both pointers non-null.
SECURITY_STATUS enum_algorithms(DWORD alg_operations, DWORD* alg_count,
                                NCryptAlgorithmName** alg_list);

// Blob type and blob length pointer non-null.
SECURITY_STATUS export_key(ksp_provider& provider, const ksp_key& key,
                           NCRYPT_KEY_HANDLE export_key_handle, LPCWSTR blob_type,
                           const NCryptBufferDesc* param_list, PBYTE blob, DWORD blob_len_in,
                           DWORD* blob_len_out);

struct public_key {
    const std::vector<std::byte>& modulus;
    const std::vector<std::byte>& exponent;
};

// The modulus and exponent of the certificate whose id is key_id, from the
// provider's cache (fetched first when absent, once even when several
// threads ask at the same time). Views valid while the provider lives.
public_key get_public_key(ksp_provider& provider, const std::vector<std::byte>& key_id);

// Hash and signature length pointers non-null. Needs nothing of the
// provider: the exchange has a stream of its own.
SECURITY_STATUS sign_hash(const void* padding, const BYTE* hash, DWORD hash_len, PBYTE sig,
                          DWORD sig_len_in, DWORD* sig_len_out, DWORD flags);

SECURITY_STATUS ipc_error_to_status(ipc::error_code code) noexcept;

} // namespace ksp
