// A stand-in for the CNG key storage router: loads a provider library,
// obtains its key storage function table by provider name and makes the
// calls an application's NCrypt functions turn into.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cng.h"
#include "platform/utf.h"
#include "provider_name.h"

namespace cng_router {

// The provider's name as the router takes text: char16_t on every platform.
inline const std::u16string tessarine_provider_name =
    platform::to_u16string(key_storage_provider_name);

// A loaded provider library; unloaded when destroyed.
class provider_library {
public:
    explicit provider_library(void* handle) noexcept : handle_(handle) {}
    ~provider_library();
    provider_library(const provider_library&) = delete;
    provider_library& operator=(const provider_library&) = delete;

    // The library's GetKeyStorageInterface.
    GetKeyStorageInterfaceFn get_key_storage_interface() const;

private:
    void* handle_;
};

// Loads the library file of a provider (on Windows a bare file name such
// as "TessarineKSP.dll" is searched for as LoadLibrary does: the program's
// folder first); throws std::runtime_error when it cannot be loaded.
std::unique_ptr<provider_library> load_provider_library(const std::filesystem::path& path);

// A failed call where the caller needs success.
class status_error : public std::runtime_error {
public:
    status_error(const std::string& call, SECURITY_STATUS status);
    SECURITY_STATUS status() const noexcept { return status_; }

private:
    SECURITY_STATUS status_;
};

enum class padding { pkcs1, pss };

struct algorithm {
    std::u16string name;
    DWORD alg_class;
    DWORD operations;
    DWORD flags;
};

// One provider as an application sees it: its function table, through
// which every call goes.
class key_storage {
public:
    // Loads the library and asks it for the table of provider_name; throws
    // status_error when the library refuses the name.
    key_storage(const std::filesystem::path& library,
                const std::u16string& provider_name = tessarine_provider_name);
    // The same with a library already loaded (found some other way).
    key_storage(std::unique_ptr<provider_library> library,
                const std::u16string& provider_name = tessarine_provider_name);

    const NCRYPT_KEY_STORAGE_FUNCTION_TABLE& table() const { return *table_; }

    SECURITY_STATUS open_provider(NCRYPT_PROV_HANDLE& provider,
                                  const std::u16string& name = tessarine_provider_name) const;
    SECURITY_STATUS open_key(NCRYPT_PROV_HANDLE provider, const std::u16string& key_name,
                             NCRYPT_KEY_HANDLE& key) const;

    // A property of the provider (key 0) or of a key: a size query, then
    // the read.
    SECURITY_STATUS get_property(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                 const std::u16string& name, std::vector<BYTE>& value) const;
    SECURITY_STATUS set_property(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                 const std::u16string& name, std::vector<BYTE> value) const;

    // The list, copied, and the provider's buffer released through FreeBuffer.
    SECURITY_STATUS enum_algorithms(NCRYPT_PROV_HANDLE provider, DWORD operations,
                                    std::vector<algorithm>& list) const;

    // The RSA public key blob: a size query, then the export.
    SECURITY_STATUS export_public_blob(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                       std::vector<BYTE>& blob) const;

    // Signs an already computed hash: a size query, then the signature,
    // trimmed to the length the provider reports.
    SECURITY_STATUS sign_hash(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key, padding scheme,
                              const std::u16string& hash_alg, const std::vector<BYTE>& hash,
                              std::vector<BYTE>& signature) const;

    SECURITY_STATUS free_key(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key) const;
    SECURITY_STATUS free_provider(NCRYPT_PROV_HANDLE provider) const;

private:
    std::unique_ptr<provider_library> library_;
    const NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table_ = nullptr;
};

// The modulus and public exponent of an RSA public key blob; throws
// std::runtime_error when the blob is malformed.
struct rsa_public_numbers {
    DWORD bit_length;
    std::vector<BYTE> exponent;
    std::vector<BYTE> modulus;
};
rsa_public_numbers parse_rsa_public_blob(const std::vector<BYTE>& blob);

// The id of the calling process.
long current_process_id();

// A text property's bytes (UTF-16, zero-terminated) as UTF-8.
std::string parse_wide_property(const std::vector<BYTE>& value);

} // namespace cng_router
