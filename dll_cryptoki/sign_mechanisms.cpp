/*
 * Maps PKCS#11 RSA signing requests onto the schemes sent to the local server.
 * select_pss_mechanism accepts PSS parameters only when the hash, the MGF and the salt length all
 * match one row of a local table. check_data_length then tests the data of a sign call against the
 * chosen scheme. The static_assert keeps the local rows in the same count and order as
 * signing_wire::hashes, so adding a hash there without a row here fails the build.
 */
#include "sign_mechanisms.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "signing_wire.h"

namespace ck {

namespace {

// The PKCS#11 hash mechanism and MGF of each row of the wire table; the salt
// length a caller names must be the row's own.
struct pss_row {
    CK_MECHANISM_TYPE hash_mechanism;
    CK_RSA_PKCS_MGF_TYPE mgf;
    signing_wire::hash hash;
};

constexpr std::array<pss_row, 4> pss_rows{{
    {CKM_SHA_1, CKG_MGF1_SHA1, signing_wire::hash::sha1},
    {CKM_SHA256, CKG_MGF1_SHA256, signing_wire::hash::sha256},
    {CKM_SHA384, CKG_MGF1_SHA384, signing_wire::hash::sha384},
    {CKM_SHA512, CKG_MGF1_SHA512, signing_wire::hash::sha512},
}};
// One row for each hash of the wire table, in its order.
static_assert(std::equal(pss_rows.begin(), pss_rows.end(), signing_wire::hashes.begin(),
                         signing_wire::hashes.end(),
                         [](const pss_row& p, const signing_wire::hash_values& w) {
                             return p.hash == w.id;
                         }));

bool accepts(const pss_row& row, const CK_RSA_PKCS_PSS_PARAMS& params)
{
    // All three fields must match one row. For example, hashAlg CKM_SHA256 with mgf CKG_MGF1_SHA1
    // matches no row, whatever sLen is. The salt length is widened to CK_ULONG only so it can be
    // compared with sLen.
    return row.hash_mechanism == params.hashAlg && row.mgf == params.mgf &&
           static_cast<CK_ULONG>(signing_wire::values(row.hash).salt_length) == params.sLen;
}

} // namespace

CK_RV select_pss_mechanism(const CK_MECHANISM& mechanism, ipc::mechanism& selected)
{
    if (!mechanism.pParameter || mechanism.ulParameterLen != sizeof(CK_RSA_PKCS_PSS_PARAMS))
        return CKR_MECHANISM_PARAM_INVALID;
    CK_RSA_PKCS_PSS_PARAMS params;
    // The size was checked just above, so the copy reads exactly one structure. Copying into a
    // local avoids reading through the caller's pointer, whose alignment is not known.
    std::memcpy(&params, mechanism.pParameter, sizeof params);
    const auto row = std::find_if(pss_rows.begin(), pss_rows.end(),
                                  [&](const pss_row& r) { return accepts(r, params); });
    if (row == pss_rows.end())
        return CKR_MECHANISM_PARAM_INVALID;
    selected = signing_wire::pss_mechanism(row->hash);
    return CKR_OK;
}

CK_RV check_data_length(const ipc::mechanism& mechanism, CK_ULONG length)
{
    bool fits = false;
    // For PKCS#1 v1.5 the hash is not fixed when signing begins. Any length that equals the
    // DigestInfo length of some table hash passes, and every other length gets CKR_DATA_LEN_RANGE.
    if (boost::get<ipc::mechanism_pkcs1_v15>(&mechanism)) {
        // A DigestInfo of any hash of the table.
        fits = std::any_of(signing_wire::hashes.begin(), signing_wire::hashes.end(),
                           [&](const signing_wire::hash_values& v) {
                               return signing_wire::digest_info_length(v.id) == length;
                           });
    } else if (const auto* pss = boost::get<ipc::mechanism_pkcs1_pss>(&mechanism)) {
        // A PSS scheme carries its hash by name. A name the table does not know yields null, and
        // the length check then fails rather than passing.
        const auto* row = signing_wire::find_by_name(pss->hash_alg);
        fits = row && row->hash_length == length;
    }
    return fits ? CKR_OK : CKR_DATA_LEN_RANGE;
}

} // namespace ck
