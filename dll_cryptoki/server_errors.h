// What a failed call to the local server means for a PKCS#11 caller.
#pragma once

#include "cryptoki.h"

#include "messages.h"

namespace ck {

CK_RV ipc_error_to_rv(ipc::error_code code) noexcept;

} // namespace ck
