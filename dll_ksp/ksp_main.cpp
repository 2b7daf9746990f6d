// The key storage entry points: each logs its call and arguments, checks
// them in a fixed order, hands the work to an operation and logs the result.
// No exception leaves an entry.
#include <memory>

#include "argument_text.h"
#include "cng.h"
#include "logger_client.h"
#include "properties.h"
#include "provider.h"

using namespace ksp;

// Writes the "result: " line and returns the status.
#define RETURN_STATUS(expr) LOG_RESULT_AND_RETURN(SECURITY_STATUS, expr)

// Only memory exhaustion in logging or a table's first construction can get
// here; the router must still see a status.
#define END_AT_BOUNDARY                                                                            \
    catch (...)                                                                                    \
    {                                                                                              \
        return NTE_FAIL;                                                                           \
    }

namespace {

SECURITY_STATUS CNG_CALL ksp_open_provider(NCRYPT_PROV_HANDLE* provider, LPCWSTR provider_name_arg,
                                           DWORD flags) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("provider: ", value_text{provider});
    TESSARINE_LOG("provider name: ", wide_text{provider_name_arg});
    TESSARINE_LOG("flags: ", flags);
    if (!provider)
        RETURN_STATUS(NTE_INVALID_PARAMETER);
    if (!provider_name_arg || !equal_wide_text(provider_name_arg, provider_name))
        RETURN_STATUS(NTE_INVALID_PARAMETER);
    const SECURITY_STATUS status = open_provider(provider);
    TESSARINE_LOG("[out] provider: ", value_text{provider});
    RETURN_STATUS(status);
}
END_AT_BOUNDARY

SECURITY_STATUS CNG_CALL ksp_open_key(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE* key,
                                      LPCWSTR key_name, DWORD legacy_key_spec, DWORD flags) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("provider: ", provider);
    TESSARINE_LOG("key: ", value_text{key});
    TESSARINE_LOG("key name: ", wide_text{key_name});
    TESSARINE_LOG("legacy key spec: ", legacy_key_spec);
    TESSARINE_LOG("flags: ", flags);
    if (provider == 0)
        RETURN_STATUS(NTE_INVALID_HANDLE);
    if (!key || !key_name)
        RETURN_STATUS(NTE_INVALID_PARAMETER);
    const SECURITY_STATUS status = open_key(key, key_name);
    TESSARINE_LOG("[out] key: ", value_text{key});
    RETURN_STATUS(status);
}
END_AT_BOUNDARY

SECURITY_STATUS CNG_CALL ksp_create_persisted_key(NCRYPT_PROV_HANDLE provider,
                                                  NCRYPT_KEY_HANDLE* key, LPCWSTR alg_id,
                                                  LPCWSTR key_name, DWORD legacy_key_spec,
                                                  DWORD flags) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("provider: ", provider);
    TESSARINE_LOG("key: ", value_text{key});
    TESSARINE_LOG("alg id: ", wide_text{alg_id});
    TESSARINE_LOG("key name: ", wide_text{key_name});
    TESSARINE_LOG("legacy key spec: ", legacy_key_spec);
    TESSARINE_LOG("flags: ", flags);
    if (provider == 0)
        RETURN_STATUS(NTE_INVALID_HANDLE);
    if (!key || !alg_id)
        RETURN_STATUS(NTE_INVALID_PARAMETER);
    const SECURITY_STATUS status = create_key(key, alg_id, key_name);
    TESSARINE_LOG("[out] key: ", value_text{key});
    RETURN_STATUS(status);
}
END_AT_BOUNDARY

SECURITY_STATUS CNG_CALL ksp_get_provider_property(NCRYPT_PROV_HANDLE provider, LPCWSTR prop_name,
                                                   PBYTE prop, DWORD prop_len_in,
                                                   DWORD* prop_len_out, DWORD flags) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("provider: ", provider);
    TESSARINE_LOG("prop name: ", wide_text{prop_name});
    TESSARINE_LOG("prop: ", first_byte_text{prop, prop_len_in > 0});
    TESSARINE_LOG("prop len in: ", prop_len_in);
    TESSARINE_LOG("prop len out: ", value_text{prop_len_out});
    TESSARINE_LOG("flags: ", flags);
    if (provider == 0)
        RETURN_STATUS(NTE_INVALID_HANDLE);
    if (!prop_name || !prop_len_out)
        RETURN_STATUS(NTE_INVALID_PARAMETER);
    const SECURITY_STATUS status = get_property(prop_name, prop, prop_len_in, prop_len_out);
    TESSARINE_LOG("[out] prop len out: ", value_text{prop_len_out});
    RETURN_STATUS(status);
}
END_AT_BOUNDARY

SECURITY_STATUS CNG_CALL ksp_get_key_property(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                              LPCWSTR prop_name, PBYTE prop, DWORD prop_len_in,
                                              DWORD* prop_len_out, DWORD flags) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("provider: ", provider);
    TESSARINE_LOG("key: ", key);
    TESSARINE_LOG("prop name: ", wide_text{prop_name});
    TESSARINE_LOG("prop: ", first_byte_text{prop, prop_len_in > 0});
    TESSARINE_LOG("prop len in: ", prop_len_in);
    TESSARINE_LOG("prop len out: ", value_text{prop_len_out});
    TESSARINE_LOG("flags: ", flags);
    if (provider == 0 || key == 0)
        RETURN_STATUS(NTE_INVALID_HANDLE);
    if (!prop_name || !prop_len_out)
        RETURN_STATUS(NTE_INVALID_PARAMETER);
    const SECURITY_STATUS status = get_property(prop_name, prop, prop_len_in, prop_len_out);
    TESSARINE_LOG("[out] prop len out: ", value_text{prop_len_out});
    RETURN_STATUS(status);
}
END_AT_BOUNDARY

SECURITY_STATUS CNG_CALL ksp_set_provider_property(NCRYPT_PROV_HANDLE provider, LPCWSTR prop_name,
                                                   PBYTE prop, DWORD prop_len, DWORD flags) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("provider: ", provider);
    TESSARINE_LOG("prop name: ", wide_text{prop_name});
    TESSARINE_LOG("prop: ", first_byte_text{prop, prop_len > 0});
    TESSARINE_LOG("prop len: ", prop_len);
    TESSARINE_LOG("flags: ", flags);
    if (provider == 0)
        RETURN_STATUS(NTE_INVALID_HANDLE);
    if (!prop_name)
        RETURN_STATUS(NTE_INVALID_PARAMETER);
    RETURN_STATUS(set_property(prop_name));
}
END_AT_BOUNDARY

SECURITY_STATUS CNG_CALL ksp_set_key_property(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                              LPCWSTR prop_name, PBYTE prop, DWORD prop_len,
                                              DWORD flags) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("provider: ", provider);
    TESSARINE_LOG("key: ", key);
    TESSARINE_LOG("prop name: ", wide_text{prop_name});
    TESSARINE_LOG("prop: ", first_byte_text{prop, prop_len > 0});
    TESSARINE_LOG("prop len: ", prop_len);
    TESSARINE_LOG("flags: ", flags);
    if (provider == 0 || key == 0)
        RETURN_STATUS(NTE_INVALID_HANDLE);
    if (!prop_name)
        RETURN_STATUS(NTE_INVALID_PARAMETER);
    RETURN_STATUS(set_property(prop_name));
}
END_AT_BOUNDARY

SECURITY_STATUS CNG_CALL ksp_finalize_key(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                          DWORD flags) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("provider: ", provider);
    TESSARINE_LOG("key: ", key);
    TESSARINE_LOG("flags: ", flags);
    if (provider == 0 || key == 0)
        RETURN_STATUS(NTE_INVALID_HANDLE);
    const std::shared_ptr<ksp_key> object = keys().find(key);
    if (!object)
        RETURN_STATUS(NTE_INVALID_HANDLE);
    RETURN_STATUS(object->id.empty() ? ERROR_SUCCESS : NTE_BAD_KEY);
}
END_AT_BOUNDARY

SECURITY_STATUS CNG_CALL ksp_free_provider(NCRYPT_PROV_HANDLE provider) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("provider: ", provider);
    if (provider == 0 || !providers().remove(provider))
        RETURN_STATUS(NTE_INVALID_HANDLE);
    RETURN_STATUS(ERROR_SUCCESS);
}
END_AT_BOUNDARY

SECURITY_STATUS CNG_CALL ksp_free_key(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("provider: ", provider);
    TESSARINE_LOG("key: ", key);
    if (provider == 0 || key == 0 || !keys().remove(key))
        RETURN_STATUS(NTE_INVALID_HANDLE);
    RETURN_STATUS(ERROR_SUCCESS);
}
END_AT_BOUNDARY

SECURITY_STATUS CNG_CALL ksp_free_buffer(PVOID buffer) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("buffer: ", opaque_text{buffer});
    std::free(buffer);
    RETURN_STATUS(ERROR_SUCCESS);
}
END_AT_BOUNDARY

SECURITY_STATUS CNG_CALL ksp_enum_algorithms(NCRYPT_PROV_HANDLE provider, DWORD alg_operations,
                                             DWORD* alg_count, NCryptAlgorithmName** alg_list,
                                             DWORD flags) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("provider: ", provider);
    TESSARINE_LOG("alg operations: ", alg_operations);
    TESSARINE_LOG("alg count: ", value_text{alg_count});
    TESSARINE_LOG("alg list: ", value_text{alg_list});
    TESSARINE_LOG("flags: ", flags);
    if (provider == 0)
        RETURN_STATUS(NTE_INVALID_HANDLE);
    if (!alg_count || !alg_list)
        RETURN_STATUS(NTE_INVALID_PARAMETER);
    const SECURITY_STATUS status = enum_algorithms(alg_operations, alg_count, alg_list);
    TESSARINE_LOG("[out] alg count: ", value_text{alg_count});
    RETURN_STATUS(status);
}
END_AT_BOUNDARY

SECURITY_STATUS CNG_CALL ksp_export_key(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                        NCRYPT_KEY_HANDLE export_key_handle, LPCWSTR blob_type,
                                        NCryptBufferDesc* param_list, PBYTE blob, DWORD blob_len_in,
                                        DWORD* blob_len_out, DWORD flags) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("provider: ", provider);
    TESSARINE_LOG("key: ", key);
    TESSARINE_LOG("export key: ", export_key_handle);
    TESSARINE_LOG("blob type: ", wide_text{blob_type});
    TESSARINE_LOG("param list: ", opaque_text{param_list});
    TESSARINE_LOG("blob: ", first_byte_text{blob, blob_len_in > 0});
    TESSARINE_LOG("blob len in: ", blob_len_in);
    TESSARINE_LOG("blob len out: ", value_text{blob_len_out});
    TESSARINE_LOG("flags: ", flags);
    if (provider == 0)
        RETURN_STATUS(NTE_INVALID_HANDLE);
    const std::shared_ptr<ksp_provider> provider_object = providers().find(provider);
    if (!provider_object || key == 0)
        RETURN_STATUS(NTE_INVALID_HANDLE);
    const std::shared_ptr<ksp_key> key_object = keys().find(key);
    if (!key_object)
        RETURN_STATUS(NTE_INVALID_HANDLE);
    if (!blob_type || !blob_len_out)
        RETURN_STATUS(NTE_INVALID_PARAMETER);
    const SECURITY_STATUS status =
        export_key(*provider_object, *key_object, export_key_handle, blob_type, param_list, blob,
                   blob_len_in, blob_len_out);
    TESSARINE_LOG("[out] blob len out: ", value_text{blob_len_out});
    RETURN_STATUS(status);
}
END_AT_BOUNDARY

SECURITY_STATUS CNG_CALL ksp_sign_hash(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                       void* padding, PBYTE hash, DWORD hash_len, PBYTE sig,
                                       DWORD sig_len_in, DWORD* sig_len_out, DWORD flags) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("provider: ", provider);
    TESSARINE_LOG("key: ", key);
    TESSARINE_LOG("padding: ", padding_text{flags, padding});
    TESSARINE_LOG("hash: ", first_byte_text{hash, hash_len > 0});
    TESSARINE_LOG("hash len: ", hash_len);
    TESSARINE_LOG("sig: ", first_byte_text{sig, sig_len_in > 0});
    TESSARINE_LOG("sig len in: ", sig_len_in);
    TESSARINE_LOG("sig len out: ", value_text{sig_len_out});
    TESSARINE_LOG("flags: ", flags);
    if (provider == 0)
        RETURN_STATUS(NTE_INVALID_HANDLE);
    // The key is not used: the local server chooses the signing key.
    if (!providers().find(provider) || key == 0)
        RETURN_STATUS(NTE_INVALID_HANDLE);
    if (!hash || !sig_len_out)
        RETURN_STATUS(NTE_INVALID_PARAMETER);
    const SECURITY_STATUS status =
        sign_hash(padding, hash, hash_len, sig, sig_len_in, sig_len_out, flags);
    TESSARINE_LOG("[out] sig len out: ", value_text{sig_len_out});
    RETURN_STATUS(status);
}
END_AT_BOUNDARY

// The twelve operations this provider does not offer.
#define UNSUPPORTED_ENTRY_BODY                                                                     \
    try {                                                                                          \
        LOG_CALL();                                                                                \
        RETURN_STATUS(NTE_NOT_SUPPORTED);                                                          \
    } catch (...) {                                                                                \
        return NTE_NOT_SUPPORTED;                                                                  \
    }

SECURITY_STATUS CNG_CALL ksp_delete_key(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE,
                                        DWORD) noexcept UNSUPPORTED_ENTRY_BODY

    SECURITY_STATUS CNG_CALL
    ksp_encrypt(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, PBYTE, DWORD, void*, PBYTE, DWORD, DWORD*,
                DWORD) noexcept UNSUPPORTED_ENTRY_BODY

    SECURITY_STATUS CNG_CALL
    ksp_decrypt(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, PBYTE, DWORD, void*, PBYTE, DWORD, DWORD*,
                DWORD) noexcept UNSUPPORTED_ENTRY_BODY

    SECURITY_STATUS CNG_CALL
    ksp_is_alg_supported(NCRYPT_PROV_HANDLE, LPCWSTR, DWORD) noexcept UNSUPPORTED_ENTRY_BODY

    SECURITY_STATUS CNG_CALL ksp_enum_keys(NCRYPT_PROV_HANDLE, LPCWSTR, NCryptKeyName**, PVOID*,
                                           DWORD) noexcept UNSUPPORTED_ENTRY_BODY

    SECURITY_STATUS CNG_CALL
    ksp_import_key(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, NCryptBufferDesc*,
                   NCRYPT_KEY_HANDLE*, PBYTE, DWORD, DWORD) noexcept UNSUPPORTED_ENTRY_BODY

    SECURITY_STATUS CNG_CALL
    ksp_verify_signature(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, void*, PBYTE, DWORD, PBYTE, DWORD,
                         DWORD) noexcept UNSUPPORTED_ENTRY_BODY

    SECURITY_STATUS CNG_CALL ksp_prompt_user(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR,
                                             DWORD) noexcept UNSUPPORTED_ENTRY_BODY

    SECURITY_STATUS CNG_CALL
    ksp_notify_change_key(NCRYPT_PROV_HANDLE, HANDLE*, DWORD) noexcept UNSUPPORTED_ENTRY_BODY

    SECURITY_STATUS CNG_CALL
    ksp_secret_agreement(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, NCRYPT_KEY_HANDLE,
                         NCRYPT_SECRET_HANDLE*, DWORD) noexcept UNSUPPORTED_ENTRY_BODY

    SECURITY_STATUS CNG_CALL
    ksp_derive_key(NCRYPT_PROV_HANDLE, NCRYPT_SECRET_HANDLE, LPCWSTR, NCryptBufferDesc*, PBYTE,
                   DWORD, DWORD*, ULONG) noexcept UNSUPPORTED_ENTRY_BODY

    SECURITY_STATUS CNG_CALL
    ksp_free_secret(NCRYPT_PROV_HANDLE, NCRYPT_SECRET_HANDLE) noexcept UNSUPPORTED_ENTRY_BODY

    // Built at compile time, never changed.
    const NCRYPT_KEY_STORAGE_FUNCTION_TABLE ksp_function_table{
        {NCRYPT_KEY_STORAGE_INTERFACE_VERSION_MAJOR, NCRYPT_KEY_STORAGE_INTERFACE_VERSION_MINOR},
        ksp_open_provider,
        ksp_open_key,
        ksp_create_persisted_key,
        ksp_get_provider_property,
        ksp_get_key_property,
        ksp_set_provider_property,
        ksp_set_key_property,
        ksp_finalize_key,
        ksp_delete_key,
        ksp_free_provider,
        ksp_free_key,
        ksp_free_buffer,
        ksp_encrypt,
        ksp_decrypt,
        ksp_is_alg_supported,
        ksp_enum_algorithms,
        ksp_enum_keys,
        ksp_import_key,
        ksp_export_key,
        ksp_sign_hash,
        ksp_verify_signature,
        ksp_prompt_user,
        ksp_notify_change_key,
        ksp_secret_agreement,
        ksp_derive_key,
        ksp_free_secret,
        nullptr,
        nullptr,
        nullptr,
    };

} // namespace

extern "C" CNG_EXPORT NTSTATUS CNG_CALL
GetKeyStorageInterface(LPCWSTR provider_name_arg,
                       NCRYPT_KEY_STORAGE_FUNCTION_TABLE** function_table, DWORD flags) noexcept
try {
    LOG_CALL();
    TESSARINE_LOG("provider name: ", wide_text{provider_name_arg});
    TESSARINE_LOG("function table: ", value_text{function_table});
    TESSARINE_LOG("flags: ", flags);
    if (!function_table)
        RETURN_STATUS(NTE_INVALID_PARAMETER);
    if (!provider_name_arg || !equal_wide_text(provider_name_arg, provider_name))
        RETURN_STATUS(NTE_INVALID_PARAMETER);
    // The interface hands out a pointer to non-const; the router only reads it.
    *function_table = const_cast<NCRYPT_KEY_STORAGE_FUNCTION_TABLE*>(&ksp_function_table);
    RETURN_STATUS(ERROR_SUCCESS);
}
END_AT_BOUNDARY
