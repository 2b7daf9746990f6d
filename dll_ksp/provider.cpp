/*
 * Keeps the tables that turn caller handles into provider and key objects, and does the work
 * behind the entry points. A key's id comes from its opened name. Public key export builds a blob
 * from certificates fetched from the local server once per provider. Signing sends the prepared
 * hash to the server over a new stream for each call. Server failures arrive as ipc exceptions and
 * become statuses through ipc_error_to_status. keep_registries_across_fork registers the fork
 * handlers that hold both tables across a fork.
 */
#include "provider.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "conversion.h"
#include "logger_client.h"
#include "platform/fork_steps.h"
#include "properties.h"
#include "signing_tables.h"

namespace ksp {

namespace {

constexpr DWORD advertised_bit_length = 2048;

// The blob starts with the header structure as it lies in memory on
// Windows: six little-endian 32-bit fields.
constexpr DWORD blob_header_size = sizeof(BCRYPT_RSAKEY_BLOB);
static_assert(blob_header_size == 24);
static_assert(std::endian::native == std::endian::little);

// The closed stream of one exchange. Every exchange opens and closes a
// connection of its own, so the stream belongs to the call: calls on one
// provider handle from several threads never share one, and sign side by
// side.
struct exchange_stream : ipc::stream {
    // A failed or broken stream throws, ending the exchange with an exception instead of leaving
    // the stream in a failed state.
    exchange_stream() { exceptions(std::ios_base::failbit | std::ios_base::badbit); }
};

} // namespace

handle_registry<ksp_provider>& providers()
{
    // A function-local static, constructed on first use with thread-safe initialisation.
    static handle_registry<ksp_provider> registry;
    return registry;
}

handle_registry<ksp_key>& keys()
{
    static handle_registry<ksp_key> registry;
    return registry;
}

namespace {

// A lock that another thread holds when the process forks stays held for
// ever in the child, where that thread does not exist: both tables are held
// across the fork, the one order, so a child opens and finds handles.
void hold_registries() noexcept
{
    providers().hold_for_fork();
    keys().hold_for_fork();
}

void release_registries() noexcept
{
    // The locks are released in the reverse of the order hold_registries takes them. The same
    // function serves both parent and child.
    keys().release_after_fork();
    providers().release_after_fork();
}

} // namespace

void keep_registries_across_fork() noexcept
{
    // Both tables are constructed now, so the fork handlers never construct one while locking.
    providers();
    keys();
    platform::at_fork(hold_registries, release_registries, release_registries);
}

SECURITY_STATUS open_provider(NCRYPT_PROV_HANDLE* provider)
{
    try {
        *provider = providers().add(std::make_shared<ksp_provider>());
        return ERROR_SUCCESS;
    } catch (const std::exception& e) {
        LOG_EXCEPTION(e.what());
        return NTE_FAIL;
    }
}

SECURITY_STATUS open_key(NCRYPT_KEY_HANDLE* key, LPCWSTR key_name)
{
    try {
        const std::basic_string<WCHAR> name(key_name);
        auto object = std::make_shared<ksp_key>();
        // The id is derived from the name by converting it to UTF-8 and then to bytes. export_key
        // compares it byte for byte with certificate ids.
        object->id = conversion::to_bin(conversion::to_utf8(name));
        *key = keys().add(std::move(object));
        return ERROR_SUCCESS;
    } catch (const std::exception& e) {
        LOG_EXCEPTION(e.what());
        return NTE_FAIL;
    }
}

SECURITY_STATUS create_key(NCRYPT_KEY_HANDLE* key, LPCWSTR alg_id, LPCWSTR key_name)
{
    if (!equal_wide_text(alg_id, rsa_algorithm_name))
        return NTE_NOT_SUPPORTED;
    if (key_name)
        return NTE_NOT_SUPPORTED;
    try {
        *key = keys().add(std::make_shared<ksp_key>());
        return ERROR_SUCCESS;
    } catch (const std::exception& e) {
        LOG_EXCEPTION(e.what());
        return NTE_FAIL;
    }
}

SECURITY_STATUS enum_algorithms(DWORD alg_operations, DWORD* alg_count,
                                NCryptAlgorithmName** alg_list)
{
    *alg_count = 0;
    *alg_list = nullptr;
    // Zero asks for all operations. A mask without the signature bit, such as the cipher bit
    // alone, returns an empty list with count 0 and ERROR_SUCCESS.
    if (alg_operations != 0 && !(alg_operations & NCRYPT_SIGNATURE_OPERATION))
        return ERROR_SUCCESS;

    // The caller releases the list through FreeBuffer, which uses free.
    *alg_list = static_cast<NCryptAlgorithmName*>(std::malloc(sizeof(NCryptAlgorithmName)));
    if (!*alg_list) {
        TESSARINE_LOG("std::malloc failed");
        return NTE_FAIL;
    }
    **alg_list = NCryptAlgorithmName{const_cast<LPWSTR>(rsa_algorithm_name),
                                     NCRYPT_SIGNATURE_INTERFACE, NCRYPT_SIGNATURE_OPERATION, 0};
    *alg_count = 1;
    return ERROR_SUCCESS;
}

public_key get_public_key(ksp_provider& provider, const std::vector<std::byte>& key_id)
{
    // Held through the fetch: exports that arrive meanwhile wait for its
    // outcome instead of fetching too, and try again only when it failed.
    std::lock_guard lock(provider.certificates_mutex);
    if (!provider.certificates) {
        exchange_stream stream;
        // If the call throws, the cache stays empty and the next export tries again. Once stored,
        // the list is never fetched again for this provider.
        provider.certificates = ipc::call_server([&] { return ipc::get_certificates(stream); });
        TESSARINE_LOG("stored ", provider.certificates->size(), " certificate(s)");
    }
    for (const ipc::cert& cert : *provider.certificates) {
        if (cert.id.data == key_id)
            return {cert.modulus.data, cert.exponent.data};
    }
    // A key whose id is not in the cached list fails even if the server has learned of it since
    // the fetch.
    throw ipc::exception::general_failure("no certificate found for key");
}

SECURITY_STATUS export_key(ksp_provider& provider, const ksp_key& key,
                           NCRYPT_KEY_HANDLE export_key_handle, LPCWSTR blob_type,
                           const NCryptBufferDesc* param_list, PBYTE blob, DWORD blob_len_in,
                           DWORD* blob_len_out)
{
    if (key.id.empty())
        return NTE_BAD_KEY;
    if (export_key_handle != 0)
        return NTE_NOT_SUPPORTED;
    if (!equal_wide_text(blob_type, BCRYPT_RSAPUBLIC_BLOB))
        return NTE_BAD_TYPE;
    if (param_list)
        return NTE_INVALID_PARAMETER;

    DWORD size = 0;
    const std::vector<std::byte>* modulus = nullptr;
    const std::vector<std::byte>* exponent = nullptr;
    try {
        const public_key pub = get_public_key(provider, key.id);
        // Example: a 3-byte exponent and a 256-byte modulus give 24 + 3 + 256 = 283 bytes.
        const std::size_t total =
            std::size_t{blob_header_size} + pub.exponent.size() + pub.modulus.size();
        // The blob's lengths are 32-bit: a larger key cannot be described.
        if (total > std::numeric_limits<DWORD>::max())
            throw ipc::exception::general_failure("public key blob too large");
        size = static_cast<DWORD>(total);
        modulus = &pub.modulus;
        exponent = &pub.exponent;
    } catch (const ipc::exception& e) {
        LOG_EXCEPTION(e.what());
        return ipc_error_to_status(e.code());
    } catch (const std::bad_alloc& e) {
        LOG_EXCEPTION(e.what());
        return NTE_FAIL;
    }

    *blob_len_out = size;
    // A null blob asks only for the size, but the certificates are still fetched first.
    if (!blob)
        return ERROR_SUCCESS;
    if (blob_len_in < size)
        return NTE_BUFFER_TOO_SMALL;

    // The bit length is always advertised as 2048, whatever the modulus size.
    const BCRYPT_RSAKEY_BLOB header{BCRYPT_RSAPUBLIC_MAGIC,
                                    advertised_bit_length,
                                    static_cast<ULONG>(exponent->size()),
                                    static_cast<ULONG>(modulus->size()),
                                    0,
                                    0};
    std::memcpy(blob, &header, sizeof header);
    PBYTE out = blob + blob_header_size;
    if (!exponent->empty())
        std::memcpy(out, exponent->data(), exponent->size());
    out += exponent->size();
    if (!modulus->empty())
        std::memcpy(out, modulus->data(), modulus->size());
    return ERROR_SUCCESS;
}

SECURITY_STATUS sign_hash(const void* padding, const BYTE* hash, DWORD hash_len, PBYTE sig,
                          DWORD sig_len_in, DWORD* sig_len_out, DWORD flags)
{
    if (!padding)
        return NTE_INVALID_PARAMETER;
    if (flags & NCRYPT_SILENT_FLAG)
        return NTE_SILENT_CONTEXT;

    // flags must equal one padding value exactly, so any extra bit ends with
    // NTE_INVALID_PARAMETER.
    const bool pss = flags == BCRYPT_PAD_PSS;
    LPCWSTR alg_id = nullptr;
    if (flags == BCRYPT_PAD_PKCS1) {
        alg_id = static_cast<const BCRYPT_PKCS1_PADDING_INFO*>(padding)->pszAlgId;
    } else if (pss) {
        const auto* info = static_cast<const BCRYPT_PSS_PADDING_INFO*>(padding);
        // The salt length must equal the hash length, for example 32 for a 32-byte hash.
        if (info->cbSalt != hash_len)
            return NTE_INVALID_PARAMETER;
        alg_id = info->pszAlgId;
    } else {
        return NTE_INVALID_PARAMETER;
    }
    if (const SECURITY_STATUS status = check_hash(alg_id, hash_len); status != ERROR_SUCCESS)
        return status;

    *sig_len_out = signature_length;
    if (!sig)
        return ERROR_SUCCESS;
    if (sig_len_in < signature_length)
        return NTE_BUFFER_TOO_SMALL;

    try {
        ipc::mechanism mechanism = ipc::mechanism_pkcs1_v15{};
        std::vector<std::byte> data;
        // PSS sends the bare hash with a mechanism built from alg_id, while PKCS#1 v1.5 sends what
        // make_digest_info builds from alg_id and the hash.
        if (pss) {
            mechanism = make_pss_mechanism(alg_id);
            data.assign(reinterpret_cast<const std::byte*>(hash),
                        reinterpret_cast<const std::byte*>(hash) + hash_len);
        } else {
            data = make_digest_info(alg_id, hash, hash_len);
        }
        exchange_stream stream;
        const std::vector<std::byte> signature = ipc::call_server(
            [&] { return ipc::get_signature(stream, mechanism, std::move(data)); });
        // Never more than the caller's 256 bytes, never padded with stale
        // bytes: a short signature is reported with its real length.
        if (signature.size() > signature_length)
            throw ipc::exception::general_failure("signature longer than " +
                                                  std::to_string(signature_length) +
                                                  " bytes: " + std::to_string(signature.size()));
        if (!signature.empty())
            std::memcpy(sig, signature.data(), signature.size());
        *sig_len_out = static_cast<DWORD>(signature.size());
        return ERROR_SUCCESS;
    } catch (const ipc::exception& e) {
        LOG_EXCEPTION(e.what());
        return ipc_error_to_status(e.code());
    } catch (const std::bad_alloc& e) {
        LOG_EXCEPTION(e.what());
        return NTE_FAIL;
    }
}

// Cancellation by the user or a stop request maps to NTE_USER_CANCELLED, and an unlisted code maps
// to NTE_FAIL.
SECURITY_STATUS ipc_error_to_status(ipc::error_code code) noexcept
{
    switch (code) {
    case ipc::error_code::no_error:
        return ERROR_SUCCESS;
    case ipc::error_code::pipe_not_found:
        return NTE_DEVICE_NOT_FOUND;
    case ipc::error_code::pipe_busy:
        return NTE_DEVICE_NOT_READY;
    case ipc::error_code::user_canceled_login:
    case ipc::error_code::user_canceled_auth:
    case ipc::error_code::stop_requested:
        return NTE_USER_CANCELLED;
    case ipc::error_code::auth_failed:
        return NTE_PERM;
    default:
        return NTE_FAIL;
    }
}

} // namespace ksp
