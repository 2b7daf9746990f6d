// The signature schemes the token accepts and the data each one signs.
#pragma once

#include <cstddef>

#include "cryptoki.h"

#include "messages.h"
#include "signing_wire.h"

namespace ck {

// 2048-bit RSA, as the mechanism information announces.
inline constexpr CK_ULONG signature_size = signing_wire::signature_length;

// The PSS parameters of a CKM_RSA_PKCS_PSS mechanism, checked against the
// accepted rows; on success the scheme to send to the local server.
CK_RV select_pss_mechanism(const CK_MECHANISM& mechanism, ipc::mechanism& selected);

// Whether data of this length fits the scheme: a DigestInfo for PKCS#1 v1.5,
// the bare hash for PSS.
CK_RV check_data_length(const ipc::mechanism& mechanism, CK_ULONG length);

} // namespace ck
