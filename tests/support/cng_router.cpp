// The calls an application's NCrypt functions turn into. The OS calls
// (loading the library) are in cng_router_loader_posix.cpp and
// windows/cng_router_loader_win.cpp.
#include "cng_router.h"

#include <algorithm>
#include <cstring>

#include "conversion.h"

namespace cng_router {

namespace {

// The table's text is UTF-16 in both builds, in the platform's wide
// character; the router's own text is char16_t, of the same width.
LPCWSTR wide(const std::u16string& text)
{
    // The pointer is valid only while text lives, so each caller passes it straight into a single
    // table call.
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

} // namespace

// The message is the call's name and the status in decimal, such as "OpenProvider failed: 87".
status_error::status_error(const std::string& call, SECURITY_STATUS status)
    : std::runtime_error(call + " failed: " + std::to_string(status)), status_(status)
{
}

key_storage::key_storage(const std::filesystem::path& library, const std::u16string& provider_name)
    : key_storage(load_provider_library(library), provider_name)
{
}

// library_ is filled before the table is requested; if the request throws, library_ is destroyed
// with the object and the library is unloaded.
key_storage::key_storage(std::unique_ptr<provider_library> library,
                         const std::u16string& provider_name)
    : library_(std::move(library))
{
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
    const NTSTATUS status = library_->get_key_storage_interface()(wide(provider_name), &table, 0);
    if (status != ERROR_SUCCESS)
        throw status_error("GetKeyStorageInterface", status);
    // table_ is set only after success, so every constructed key_storage has a non-null table.
    table_ = table;
}

SECURITY_STATUS key_storage::open_provider(NCRYPT_PROV_HANDLE& provider,
                                           const std::u16string& name) const
{
    return table_->OpenProvider(&provider, wide(name), 0);
}

SECURITY_STATUS key_storage::open_key(NCRYPT_PROV_HANDLE provider, const std::u16string& key_name,
                                      NCRYPT_KEY_HANDLE& key) const
{
    return table_->OpenKey(provider, &key, wide(key_name), 0, 0);
}

SECURITY_STATUS key_storage::get_property(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                          const std::u16string& name,
                                          std::vector<BYTE>& value) const
{
    // A key handle of 0 selects the provider's property; any other value reads that key's
    // property.
    const auto read = [&](PBYTE out, DWORD size, DWORD* result) {
        return key == 0 ? table_->GetProviderProperty(provider, wide(name), out, size, result, 0)
                        : table_->GetKeyProperty(provider, key, wide(name), out, size, result, 0);
    };
    DWORD size = 0;
    // The first call passes no buffer and a size of 0, so it only reports the size needed; a
    // failure here leaves value untouched.
    if (const SECURITY_STATUS status = read(nullptr, 0, &size); status != ERROR_SUCCESS)
        return status;
    value.assign(size, 0);
    const SECURITY_STATUS status = read(value.data(), size, &size);
    // The second call may report fewer bytes than the first; value keeps only the length it
    // reports.
    value.resize(size);
    return status;
}

SECURITY_STATUS key_storage::set_property(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                          const std::u16string& name, std::vector<BYTE> value) const
{
    const auto size = static_cast<DWORD>(value.size());
    return key == 0 ? table_->SetProviderProperty(provider, wide(name), value.data(), size, 0)
                    : table_->SetKeyProperty(provider, key, wide(name), value.data(), size, 0);
}

SECURITY_STATUS key_storage::enum_algorithms(NCRYPT_PROV_HANDLE provider, DWORD operations,
                                             std::vector<algorithm>& list) const
{
    DWORD count = 0;
    NCryptAlgorithmName* names = nullptr;
    const SECURITY_STATUS status = table_->EnumAlgorithms(provider, operations, &count, &names, 0);
    // The list is emptied first, so a failed call leaves it empty rather than holding an earlier
    // result.
    list.clear();
    if (status == ERROR_SUCCESS && names) {
        for (DWORD i = 0; i < count; ++i)
            list.push_back({platform::to_u16string(names[i].pszName), names[i].dwClass,
                            names[i].dwAlgOperations, names[i].dwFlags});
    }
    // The provider's buffer is freed whenever one came back, even when the status is a failure.
    if (names)
        table_->FreeBuffer(names);
    return status;
}

SECURITY_STATUS key_storage::export_public_blob(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                                std::vector<BYTE>& blob) const
{
    DWORD size = 0;
    SECURITY_STATUS status =
        table_->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0);
    if (status != ERROR_SUCCESS)
        return status;
    blob.assign(size, 0);
    status = table_->ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), size,
                               &size, 0);
    // std::min keeps a reported size larger than the buffer from growing blob with zeros, while a
    // smaller one trims it.
    blob.resize(std::min<std::size_t>(size, blob.size()));
    return status;
}

SECURITY_STATUS key_storage::sign_hash(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key,
                                       padding scheme, const std::u16string& hash_alg,
                                       const std::vector<BYTE>& hash,
                                       std::vector<BYTE>& signature) const
{
    // Both padding structures are built but only the one matching scheme is passed; for PSS the
    // salt length equals the hash length, so a 32-byte hash gets a 32-byte salt.
    BCRYPT_PKCS1_PADDING_INFO pkcs1{wide(hash_alg)};
    BCRYPT_PSS_PADDING_INFO pss{wide(hash_alg), static_cast<ULONG>(hash.size())};
    void* info = scheme == padding::pkcs1 ? static_cast<void*>(&pkcs1) : static_cast<void*>(&pss);
    const DWORD flags = scheme == padding::pkcs1 ? BCRYPT_PAD_PKCS1 : BCRYPT_PAD_PSS;
    // SignHash takes a non-const pointer to the hash, so it is given a copy.
    std::vector<BYTE> data(hash);
    const auto hash_len = static_cast<DWORD>(data.size());

    DWORD size = 0;
    SECURITY_STATUS status =
        table_->SignHash(provider, key, info, data.data(), hash_len, nullptr, 0, &size, flags);
    if (status != ERROR_SUCCESS)
        return status;
    signature.assign(size, 0);
    status = table_->SignHash(provider, key, info, data.data(), hash_len, signature.data(), size,
                              &size, flags);
    signature.resize(std::min<std::size_t>(size, signature.size()));
    return status;
}

SECURITY_STATUS key_storage::free_key(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE key) const
{
    return table_->FreeKey(provider, key);
}

SECURITY_STATUS key_storage::free_provider(NCRYPT_PROV_HANDLE provider) const
{
    return table_->FreeProvider(provider);
}

rsa_public_numbers parse_rsa_public_blob(const std::vector<BYTE>& blob)
{
    const auto le32 = [&](std::size_t at) {
        return static_cast<DWORD>(blob[at]) | static_cast<DWORD>(blob[at + 1]) << 8 |
               static_cast<DWORD>(blob[at + 2]) << 16 | static_cast<DWORD>(blob[at + 3]) << 24;
    };
    // The header is six little-endian 32-bit fields: magic, bit length, exponent length, modulus
    // length and two prime lengths.
    if (blob.size() < 24 || le32(0) != BCRYPT_RSAPUBLIC_MAGIC)
        throw std::runtime_error("not an RSA public key blob");
    const std::size_t exponent_len = le32(8);
    const std::size_t modulus_len = le32(12);
    // A public blob must have both prime lengths 0 and nothing after the modulus: a 2048-bit key
    // with a 3-byte exponent is exactly 24 + 3 + 256 = 283 bytes.
    if (blob.size() != 24 + exponent_len + modulus_len || le32(16) != 0 || le32(20) != 0)
        throw std::runtime_error("RSA public key blob of the wrong size");
    rsa_public_numbers numbers;
    numbers.bit_length = le32(4);
    // The exponent comes first, then the modulus, each copied as the blob's bytes in their stored
    // order.
    numbers.exponent.assign(blob.begin() + 24, blob.begin() + 24 + exponent_len);
    numbers.modulus.assign(blob.begin() + 24 + exponent_len, blob.end());
    return numbers;
}

std::string parse_wide_property(const std::vector<BYTE>& value)
{
    std::u16string text;
    // Each pair of bytes is one little-endian UTF-16 unit; reading stops at the first zero unit,
    // and an odd last byte is ignored, so 41 00 42 00 00 00 gives "AB".
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        const auto unit = static_cast<char16_t>(value[i] | value[i + 1] << 8);
        if (unit == u'\0')
            break;
        text += unit;
    }
    return conversion::to_utf8(platform::to_wide_string(text));
}

} // namespace cng_router
