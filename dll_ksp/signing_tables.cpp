#include "signing_tables.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ksp {

namespace {

struct pss_parameters {
    const char* hash_alg;
    const char* mgf;
    std::int32_t salt_len;
};

const std::map<wide_text_view, DWORD>& hash_lengths()
{
    static const std::map<wide_text_view, DWORD> table{
        {BCRYPT_SHA1_ALGORITHM, 20}, {BCRYPT_SHA256_ALGORITHM, 32}, {BCRYPT_SHA384_ALGORITHM, 48}, {BCRYPT_SHA512_ALGORITHM, 64}};
    return table;
}

const std::map<wide_text_view, pss_parameters>& pss_table()
{
    static const std::map<wide_text_view, pss_parameters> table{
        {BCRYPT_SHA1_ALGORITHM, {"sha1", "mgf1sha1", 20}},
        {BCRYPT_SHA256_ALGORITHM, {"sha256", "mgf1sha256", 32}},
        {BCRYPT_SHA384_ALGORITHM, {"sha384", "mgf1sha384", 48}},
        {BCRYPT_SHA512_ALGORITHM, {"sha512", "mgf1sha512", 64}}};
    return table;
}

// DER prefixes of the DigestInfo (RFC 8017, section 9.2, note 1).
const std::map<wide_text_view, std::vector<std::uint8_t>>& digest_info_prefixes()
{
    static const std::map<wide_text_view, std::vector<std::uint8_t>> table{
        {BCRYPT_SHA1_ALGORITHM,
         {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04,
          0x14}},
        {BCRYPT_SHA256_ALGORITHM,
         {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
          0x01, 0x05, 0x00, 0x04, 0x20}},
        {BCRYPT_SHA384_ALGORITHM,
         {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
          0x02, 0x05, 0x00, 0x04, 0x30}},
        {BCRYPT_SHA512_ALGORITHM,
         {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
          0x03, 0x05, 0x00, 0x04, 0x40}}};
    return table;
}

} // namespace

SECURITY_STATUS check_hash(LPCWSTR alg_id, DWORD hash_length)
{
    if (!alg_id)
        return NTE_INVALID_PARAMETER;
    const auto found = hash_lengths().find(wide_text_view(alg_id));
    if (found == hash_lengths().end())
        return NTE_NOT_SUPPORTED;
    return found->second == hash_length ? ERROR_SUCCESS : NTE_INVALID_PARAMETER;
}

std::vector<std::byte> make_digest_info(LPCWSTR alg_id, const BYTE* hash, DWORD hash_length)
{
    const auto& prefix = digest_info_prefixes().at(wide_text_view(alg_id));
    std::vector<std::byte> data(prefix.size() + hash_length);
    auto out = data.begin();
    for (const auto b : prefix)
        *out++ = static_cast<std::byte>(b);
    for (DWORD i = 0; i < hash_length; ++i)
        *out++ = static_cast<std::byte>(hash[i]);
    return data;
}

ipc::mechanism make_pss_mechanism(LPCWSTR alg_id)
{
    const auto& p = pss_table().at(wide_text_view(alg_id));
    ipc::mechanism_pkcs1_pss pss;
    pss.hash_alg = p.hash_alg;
    pss.mgf = p.mgf;
    pss.salt_len = p.salt_len;
    return pss;
}

} // namespace ksp
