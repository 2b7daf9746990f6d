// The key storage entry points. Each frames a call (entry_frame.h): its
// lines, then a body with its checks in a fixed order, each of which ends the
// call, and the work of an operation. No exception leaves an entry.
#include <memory>

#include "argument_text.h"
#include "cng.h"
#include "entry_frame.h"
#include "properties.h"
#include "provider.h"

using namespace ksp;

namespace {

// The frame of an entry point of this provider. Only memory exhaustion in
// logging or a table's first construction can throw; the router must still
// see a status.
template <class Arguments, class Body>
SECURITY_STATUS framed(const entry::origin& at, Arguments&& arguments, Body&& body) noexcept
{
    // The third argument is the logging step and the fourth the body. The noexcept lambda supplies
    // NTE_FAIL as the fallback status, so creating that status cannot throw in turn.
    return entry::frame<SECURITY_STATUS>(at, arguments, body, []() noexcept { return NTE_FAIL; });
}

SECURITY_STATUS CNG_CALL ksp_open_provider(NCRYPT_PROV_HANDLE* provider, LPCWSTR provider_name_arg,
                                           DWORD flags) noexcept
{
    // ENTRY_POINT() introduces the entry_point_ that is handed to framed below. Every entry in
    // this file starts the same way.
    ENTRY_POINT();
    // Opens a provider only under this provider's own name. Each successful open adds a fresh
    // provider object to the providers table, so two opens give two independent handles, each with
    // its own certificate cache.
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("provider: ", value_text{provider});
            ENTRY_LOG("provider name: ", wide_text{provider_name_arg});
            ENTRY_LOG("flags: ", flags);
        },
        [&]() -> SECURITY_STATUS {
            if (!provider)
                return NTE_INVALID_PARAMETER;
            // The name must match provider_name exactly, including its terminator, so a name with
            // a trailing space or a different case is refused with NTE_INVALID_PARAMETER.
            if (!provider_name_arg || !equal_wide_text(provider_name_arg, provider_name))
                return NTE_INVALID_PARAMETER;
            const SECURITY_STATUS status = open_provider(provider);
            // Logged after the call, so the log shows the handle the caller receives.
            ENTRY_LOG("[out] provider: ", value_text{provider});
            return status;
        });
}

SECURITY_STATUS CNG_CALL ksp_open_key(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE* key,
                                      LPCWSTR key_name, DWORD legacy_key_spec, DWORD flags) noexcept
{
    ENTRY_POINT();
    // Opens a key by name. The name becomes the key's binary id, which export_key later matches
    // byte for byte against the certificates the local server lists.
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("provider: ", provider);
            ENTRY_LOG("key: ", value_text{key});
            ENTRY_LOG("key name: ", wide_text{key_name});
            ENTRY_LOG("legacy key spec: ", legacy_key_spec);
            ENTRY_LOG("flags: ", flags);
        },
        [&]() -> SECURITY_STATUS {
            // The provider handle is only checked for zero here and is not looked up. Handle
            // checks come before argument checks, so a zero provider gives NTE_INVALID_HANDLE even
            // when key or key_name is also null.
            if (provider == 0)
                return NTE_INVALID_HANDLE;
            if (!key || !key_name)
                return NTE_INVALID_PARAMETER;
            const SECURITY_STATUS status = open_key(key, key_name);
            ENTRY_LOG("[out] key: ", value_text{key});
            return status;
        });
}

SECURITY_STATUS CNG_CALL ksp_create_persisted_key(NCRYPT_PROV_HANDLE provider,
                                                  NCRYPT_KEY_HANDLE* key, LPCWSTR alg_id,
                                                  LPCWSTR key_name, DWORD legacy_key_spec,
                                                  DWORD flags) noexcept
{
    ENTRY_POINT();
    // Only unnamed RSA keys can be created. create_key refuses any other algorithm, and any
    // non-null key_name, with NTE_NOT_SUPPORTED. A created key has an empty id, so finalize
    // accepts it and export refuses it with NTE_BAD_KEY.
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("provider: ", provider);
            ENTRY_LOG("key: ", value_text{key});
            ENTRY_LOG("alg id: ", wide_text{alg_id});
            ENTRY_LOG("key name: ", wide_text{key_name});
            ENTRY_LOG("legacy key spec: ", legacy_key_spec);
            ENTRY_LOG("flags: ", flags);
        },
        [&]() -> SECURITY_STATUS {
            if (provider == 0)
                return NTE_INVALID_HANDLE;
            // key_name is not checked for null because null is the only value create_key accepts.
            if (!key || !alg_id)
                return NTE_INVALID_PARAMETER;
            const SECURITY_STATUS status = create_key(key, alg_id, key_name);
            ENTRY_LOG("[out] key: ", value_text{key});
            return status;
        });
}

SECURITY_STATUS CNG_CALL ksp_get_provider_property(NCRYPT_PROV_HANDLE provider, LPCWSTR prop_name,
                                                   PBYTE prop, DWORD prop_len_in,
                                                   DWORD* prop_len_out, DWORD flags) noexcept
{
    ENTRY_POINT();
    // prop may be null to ask only for the size, which is written to *prop_len_out in either case.
    // Example: the version property with prop_len_in 2 sets *prop_len_out to 4 and returns
    // NTE_BUFFER_TOO_SMALL.
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("provider: ", provider);
            ENTRY_LOG("prop name: ", wide_text{prop_name});
            // The second argument tells the log helper whether the buffer has any length at all.
            ENTRY_LOG("prop: ", first_byte_text{prop, prop_len_in > 0});
            ENTRY_LOG("prop len in: ", prop_len_in);
            ENTRY_LOG("prop len out: ", value_text{prop_len_out});
            ENTRY_LOG("flags: ", flags);
        },
        [&]() -> SECURITY_STATUS {
            if (provider == 0)
                return NTE_INVALID_HANDLE;
            if (!prop_name || !prop_len_out)
                return NTE_INVALID_PARAMETER;
            const SECURITY_STATUS status = get_property(prop_name, prop, prop_len_in, prop_len_out);
            ENTRY_LOG("[out] prop len out: ", value_text{prop_len_out});
            return status;
        });
}

SECURITY_STATUS CNG_CALL ksp_get_key_property(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                              LPCWSTR prop_name, PBYTE prop, DWORD prop_len_in,
                                              DWORD* prop_len_out, DWORD flags) noexcept
{
    ENTRY_POINT();
    // Key properties come from the same constant table as provider properties. The key handle is
    // only checked for zero and its id is never consulted, so every key reports the same values.
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("provider: ", provider);
            ENTRY_LOG("key: ", key);
            ENTRY_LOG("prop name: ", wide_text{prop_name});
            ENTRY_LOG("prop: ", first_byte_text{prop, prop_len_in > 0});
            ENTRY_LOG("prop len in: ", prop_len_in);
            ENTRY_LOG("prop len out: ", value_text{prop_len_out});
            ENTRY_LOG("flags: ", flags);
        },
        [&]() -> SECURITY_STATUS {
            if (provider == 0 || key == 0)
                return NTE_INVALID_HANDLE;
            if (!prop_name || !prop_len_out)
                return NTE_INVALID_PARAMETER;
            const SECURITY_STATUS status = get_property(prop_name, prop, prop_len_in, prop_len_out);
            ENTRY_LOG("[out] prop len out: ", value_text{prop_len_out});
            return status;
        });
}

SECURITY_STATUS CNG_CALL ksp_set_provider_property(NCRYPT_PROV_HANDLE provider, LPCWSTR prop_name,
                                                   PBYTE prop, DWORD prop_len, DWORD flags) noexcept
{
    ENTRY_POINT();
    // Setting a property stores nothing. Only the window handle property is accepted; prop,
    // prop_len and flags are only logged.
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("provider: ", provider);
            ENTRY_LOG("prop name: ", wide_text{prop_name});
            ENTRY_LOG("prop: ", first_byte_text{prop, prop_len > 0});
            ENTRY_LOG("prop len: ", prop_len);
            ENTRY_LOG("flags: ", flags);
        },
        [&]() -> SECURITY_STATUS {
            if (provider == 0)
                return NTE_INVALID_HANDLE;
            if (!prop_name)
                return NTE_INVALID_PARAMETER;
            return set_property(prop_name);
        });
}

SECURITY_STATUS CNG_CALL ksp_set_key_property(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                              LPCWSTR prop_name, PBYTE prop, DWORD prop_len,
                                              DWORD flags) noexcept
{
    ENTRY_POINT();
    // The same rule applies as for provider properties: zero handles are refused first, then a
    // null name, and the key itself is not looked up.
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("provider: ", provider);
            ENTRY_LOG("key: ", key);
            ENTRY_LOG("prop name: ", wide_text{prop_name});
            ENTRY_LOG("prop: ", first_byte_text{prop, prop_len > 0});
            ENTRY_LOG("prop len: ", prop_len);
            ENTRY_LOG("flags: ", flags);
        },
        [&]() -> SECURITY_STATUS {
            if (provider == 0 || key == 0)
                return NTE_INVALID_HANDLE;
            if (!prop_name)
                return NTE_INVALID_PARAMETER;
            return set_property(prop_name);
        });
}

SECURITY_STATUS CNG_CALL ksp_finalize_key(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                          DWORD flags) noexcept
{
    ENTRY_POINT();
    // Finalizing only confirms a key made by create. An opened key carries a non-empty id and gets
    // NTE_BAD_KEY, and a handle that is no longer in the keys table gets NTE_INVALID_HANDLE.
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("provider: ", provider);
            ENTRY_LOG("key: ", key);
            ENTRY_LOG("flags: ", flags);
        },
        [&]() -> SECURITY_STATUS {
            if (provider == 0 || key == 0)
                return NTE_INVALID_HANDLE;
            // The shared_ptr keeps the key alive through the check even if another thread frees
            // the handle meanwhile.
            const std::shared_ptr<ksp_key> object = keys().find(key);
            if (!object)
                return NTE_INVALID_HANDLE;
            return object->id.empty() ? ERROR_SUCCESS : NTE_BAD_KEY;
        });
}

SECURITY_STATUS CNG_CALL ksp_free_provider(NCRYPT_PROV_HANDLE provider) noexcept
{
    ENTRY_POINT();
    return framed(
        entry_point_, [&] { ENTRY_LOG("provider: ", provider); },
        [&]() -> SECURITY_STATUS {
            // Removing a handle drops the table's reference to the provider; the object ends once
            // no running call still holds one from find. A zero or already freed handle gives
            // NTE_INVALID_HANDLE, so freeing twice acts only once.
            if (provider == 0 || !providers().remove(provider))
                return NTE_INVALID_HANDLE;
            return ERROR_SUCCESS;
        });
}

SECURITY_STATUS CNG_CALL ksp_free_key(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key) noexcept
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("provider: ", provider);
            ENTRY_LOG("key: ", key);
        },
        [&]() -> SECURITY_STATUS {
            // Keys are freed on their own, with the provider handle only checked for zero. A key
            // can therefore still be freed after its provider.
            if (provider == 0 || key == 0 || !keys().remove(key))
                return NTE_INVALID_HANDLE;
            return ERROR_SUCCESS;
        });
}

SECURITY_STATUS CNG_CALL ksp_free_buffer(PVOID buffer) noexcept
{
    ENTRY_POINT();
    return framed(
        entry_point_, [&] { ENTRY_LOG("buffer: ", opaque_text{buffer}); },
        [&]() -> SECURITY_STATUS {
            // This pairs with the std::malloc in enum_algorithms. std::free does nothing on null,
            // so a null buffer returns ERROR_SUCCESS.
            std::free(buffer);
            return ERROR_SUCCESS;
        });
}

SECURITY_STATUS CNG_CALL ksp_enum_algorithms(NCRYPT_PROV_HANDLE provider, DWORD alg_operations,
                                             DWORD* alg_count, NCryptAlgorithmName** alg_list,
                                             DWORD flags) noexcept
{
    ENTRY_POINT();
    // On success the caller gets either one RSA signature entry or an empty list with count 0. A
    // non-empty list is released through ksp_free_buffer.
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("provider: ", provider);
            ENTRY_LOG("alg operations: ", alg_operations);
            ENTRY_LOG("alg count: ", value_text{alg_count});
            ENTRY_LOG("alg list: ", value_text{alg_list});
            ENTRY_LOG("flags: ", flags);
        },
        [&]() -> SECURITY_STATUS {
            if (provider == 0)
                return NTE_INVALID_HANDLE;
            // Both outputs must be non-null because enum_algorithms writes them before it looks at
            // alg_operations.
            if (!alg_count || !alg_list)
                return NTE_INVALID_PARAMETER;
            const SECURITY_STATUS status = enum_algorithms(alg_operations, alg_count, alg_list);
            ENTRY_LOG("[out] alg count: ", value_text{alg_count});
            return status;
        });
}

SECURITY_STATUS CNG_CALL ksp_export_key(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                        NCRYPT_KEY_HANDLE export_key_handle, LPCWSTR blob_type,
                                        NCryptBufferDesc* param_list, PBYTE blob, DWORD blob_len_in,
                                        DWORD* blob_len_out, DWORD flags) noexcept
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("provider: ", provider);
            ENTRY_LOG("key: ", key);
            ENTRY_LOG("export key: ", export_key_handle);
            ENTRY_LOG("blob type: ", wide_text{blob_type});
            ENTRY_LOG("param list: ", opaque_text{param_list});
            ENTRY_LOG("blob: ", first_byte_text{blob, blob_len_in > 0});
            ENTRY_LOG("blob len in: ", blob_len_in);
            ENTRY_LOG("blob len out: ", value_text{blob_len_out});
            ENTRY_LOG("flags: ", flags);
        },
        [&]() -> SECURITY_STATUS {
            if (provider == 0)
                return NTE_INVALID_HANDLE;
            // The provider is looked up here, unlike most entries, because export_key reads and
            // fills the certificate cache kept on the provider object. The reference keeps that
            // object alive during a server exchange.
            const std::shared_ptr<ksp_provider> provider_object = providers().find(provider);
            // A provider that is not in the table and a zero key both end here with the same
            // status.
            if (!provider_object || key == 0)
                return NTE_INVALID_HANDLE;
            const std::shared_ptr<ksp_key> key_object = keys().find(key);
            if (!key_object)
                return NTE_INVALID_HANDLE;
            // Argument checks come only after both handles are known to be live, so bad handles
            // take precedence over bad arguments.
            if (!blob_type || !blob_len_out)
                return NTE_INVALID_PARAMETER;
            // blob may be null, in which case only the required size is reported.
            const SECURITY_STATUS status =
                export_key(*provider_object, *key_object, export_key_handle, blob_type, param_list,
                           blob, blob_len_in, blob_len_out);
            ENTRY_LOG("[out] blob len out: ", value_text{blob_len_out});
            return status;
        });
}

SECURITY_STATUS CNG_CALL ksp_sign_hash(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                       void* padding, PBYTE hash, DWORD hash_len, PBYTE sig,
                                       DWORD sig_len_in, DWORD* sig_len_out, DWORD flags) noexcept
{
    ENTRY_POINT();
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("provider: ", provider);
            ENTRY_LOG("key: ", key);
            ENTRY_LOG("padding: ", padding_text{flags, padding});
            ENTRY_LOG("hash: ", first_byte_text{hash, hash_len > 0});
            ENTRY_LOG("hash len: ", hash_len);
            ENTRY_LOG("sig: ", first_byte_text{sig, sig_len_in > 0});
            ENTRY_LOG("sig len in: ", sig_len_in);
            ENTRY_LOG("sig len out: ", value_text{sig_len_out});
            ENTRY_LOG("flags: ", flags);
        },
        [&]() -> SECURITY_STATUS {
            // Handle checks come first, then arguments. The padding pointer and the flags are
            // checked inside sign_hash.
            if (provider == 0)
                return NTE_INVALID_HANDLE;
            // The key is not used: the local server chooses the signing key.
            if (!providers().find(provider) || key == 0)
                return NTE_INVALID_HANDLE;
            // sig may be null to learn the signature size, but the hash must always be present
            // because it is checked before the size is reported.
            if (!hash || !sig_len_out)
                return NTE_INVALID_PARAMETER;
            const SECURITY_STATUS status =
                sign_hash(padding, hash, hash_len, sig, sig_len_in, sig_len_out, flags);
            ENTRY_LOG("[out] sig len out: ", value_text{sig_len_out});
            return status;
        });
}

// The twelve operations this provider does not offer.
// clang-format off
SECURITY_STATUS CNG_CALL ksp_delete_key(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, DWORD) noexcept { return entry::unsupported(ENTRY_ORIGIN, NTE_NOT_SUPPORTED); }
// None of these stubs reads its arguments, which is why they are left unnamed. Each returns
// NTE_NOT_SUPPORTED and hands only its origin to entry::unsupported.
SECURITY_STATUS CNG_CALL ksp_encrypt(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, PBYTE, DWORD, void*, PBYTE, DWORD, DWORD*, DWORD) noexcept { return entry::unsupported(ENTRY_ORIGIN, NTE_NOT_SUPPORTED); }
SECURITY_STATUS CNG_CALL ksp_decrypt(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, PBYTE, DWORD, void*, PBYTE, DWORD, DWORD*, DWORD) noexcept { return entry::unsupported(ENTRY_ORIGIN, NTE_NOT_SUPPORTED); }
SECURITY_STATUS CNG_CALL ksp_is_alg_supported(NCRYPT_PROV_HANDLE, LPCWSTR, DWORD) noexcept { return entry::unsupported(ENTRY_ORIGIN, NTE_NOT_SUPPORTED); }
SECURITY_STATUS CNG_CALL ksp_enum_keys(NCRYPT_PROV_HANDLE, LPCWSTR, NCryptKeyName**, PVOID*, DWORD) noexcept { return entry::unsupported(ENTRY_ORIGIN, NTE_NOT_SUPPORTED); }
SECURITY_STATUS CNG_CALL ksp_import_key(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, NCryptBufferDesc*, NCRYPT_KEY_HANDLE*, PBYTE, DWORD, DWORD) noexcept { return entry::unsupported(ENTRY_ORIGIN, NTE_NOT_SUPPORTED); }
SECURITY_STATUS CNG_CALL ksp_verify_signature(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, void*, PBYTE, DWORD, PBYTE, DWORD, DWORD) noexcept { return entry::unsupported(ENTRY_ORIGIN, NTE_NOT_SUPPORTED); }
SECURITY_STATUS CNG_CALL ksp_prompt_user(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, LPCWSTR, DWORD) noexcept { return entry::unsupported(ENTRY_ORIGIN, NTE_NOT_SUPPORTED); }
SECURITY_STATUS CNG_CALL ksp_notify_change_key(NCRYPT_PROV_HANDLE, HANDLE*, DWORD) noexcept { return entry::unsupported(ENTRY_ORIGIN, NTE_NOT_SUPPORTED); }
SECURITY_STATUS CNG_CALL ksp_secret_agreement(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, NCRYPT_KEY_HANDLE, NCRYPT_SECRET_HANDLE*, DWORD) noexcept { return entry::unsupported(ENTRY_ORIGIN, NTE_NOT_SUPPORTED); }
SECURITY_STATUS CNG_CALL ksp_derive_key(NCRYPT_PROV_HANDLE, NCRYPT_SECRET_HANDLE, LPCWSTR, NCryptBufferDesc*, PBYTE, DWORD, DWORD*, ULONG) noexcept { return entry::unsupported(ENTRY_ORIGIN, NTE_NOT_SUPPORTED); }
SECURITY_STATUS CNG_CALL ksp_free_secret(NCRYPT_PROV_HANDLE, NCRYPT_SECRET_HANDLE) noexcept { return entry::unsupported(ENTRY_ORIGIN, NTE_NOT_SUPPORTED); }
// clang-format on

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
{
    ENTRY_POINT();
    // The router calls this to obtain the function table. The table is given out only under this
    // provider's exact name, and flags are only logged.
    return framed(
        entry_point_,
        [&] {
            ENTRY_LOG("provider name: ", wide_text{provider_name_arg});
            ENTRY_LOG("function table: ", value_text{function_table});
            ENTRY_LOG("flags: ", flags);
        },
        [&]() -> SECURITY_STATUS {
            // A null output is refused before the name is compared, so the name is never read when
            // there is nowhere to put the table.
            if (!function_table)
                return NTE_INVALID_PARAMETER;
            if (!provider_name_arg || !equal_wide_text(provider_name_arg, provider_name))
                return NTE_INVALID_PARAMETER;
            // The interface hands out a pointer to non-const; the router only reads it.
            *function_table = const_cast<NCRYPT_KEY_STORAGE_FUNCTION_TABLE*>(&ksp_function_table);
            return ERROR_SUCCESS;
        });
}
