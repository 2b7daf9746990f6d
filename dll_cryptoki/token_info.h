// The fixed descriptions of the library, its one slot, its token and its two
// mechanisms.
#pragma once

#include <array>

#include "cryptoki.h"

namespace ck {

inline constexpr CK_SLOT_ID the_slot = 0;
inline constexpr std::array<CK_MECHANISM_TYPE, 2> mechanisms{CKM_RSA_PKCS, CKM_RSA_PKCS_PSS};

void fill_info(CK_INFO& info) noexcept;
void fill_slot_info(CK_SLOT_INFO& info, bool token_present) noexcept;
void fill_token_info(CK_TOKEN_INFO& info, CK_ULONG session_count) noexcept;

// False for a mechanism the token does not offer; info is then untouched.
bool fill_mechanism_info(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO& info) noexcept;

} // namespace ck
