#include "sign_mechanisms.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

namespace ck {

namespace {

using pss_key = std::tuple<CK_MECHANISM_TYPE, CK_RSA_PKCS_MGF_TYPE, CK_ULONG>;

const std::map<pss_key, ipc::mechanism_pkcs1_pss>& pss_mechanisms()
{
    static const std::map<pss_key, ipc::mechanism_pkcs1_pss> table{
        {{CKM_SHA_1, CKG_MGF1_SHA1, 20}, {"sha1", "mgf1sha1", 20}},
        {{CKM_SHA256, CKG_MGF1_SHA256, 32}, {"sha256", "mgf1sha256", 32}},
        {{CKM_SHA384, CKG_MGF1_SHA384, 48}, {"sha384", "mgf1sha384", 48}},
        {{CKM_SHA512, CKG_MGF1_SHA512, 64}, {"sha512", "mgf1sha512", 64}},
    };
    return table;
}

const std::map<std::string, CK_ULONG>& pss_hash_lengths()
{
    static const std::map<std::string, CK_ULONG> table{
        {"sha1", 20}, {"sha256", 32}, {"sha384", 48}, {"sha512", 64}};
    return table;
}

// DigestInfo of RFC 8017 over SHA-1, SHA-256, SHA-384 and SHA-512.
const std::array<CK_ULONG, 4>& digest_info_lengths()
{
    static const std::array<CK_ULONG, 4> table{35, 51, 67, 83};
    return table;
}

} // namespace

CK_RV select_pss_mechanism(const CK_MECHANISM& mechanism, ipc::mechanism& selected)
{
    if (!mechanism.pParameter || mechanism.ulParameterLen != sizeof(CK_RSA_PKCS_PSS_PARAMS))
        return CKR_MECHANISM_PARAM_INVALID;
    CK_RSA_PKCS_PSS_PARAMS params;
    std::memcpy(&params, mechanism.pParameter, sizeof params);
    const auto& table = pss_mechanisms();
    const auto row = table.find({params.hashAlg, params.mgf, params.sLen});
    if (row == table.end())
        return CKR_MECHANISM_PARAM_INVALID;
    selected = row->second;
    return CKR_OK;
}

CK_RV check_data_length(const ipc::mechanism& mechanism, CK_ULONG length)
{
    bool fits = false;
    if (boost::get<ipc::mechanism_pkcs1_v15>(&mechanism)) {
        const auto& lengths = digest_info_lengths();
        fits = std::find(lengths.begin(), lengths.end(), length) != lengths.end();
    } else if (const auto* pss = boost::get<ipc::mechanism_pkcs1_pss>(&mechanism)) {
        const auto& lengths = pss_hash_lengths();
        const auto row = lengths.find(pss->hash_alg);
        fits = row != lengths.end() && row->second == length;
    }
    return fits ? CKR_OK : CKR_DATA_LEN_RANGE;
}

} // namespace ck
