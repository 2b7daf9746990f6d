// The token's objects by handle, owned by the module state.
#pragma once

#include <memory>
#include <unordered_map>

#include "cryptoki.h"

namespace ck {

class object;

using object_table = std::unordered_map<CK_OBJECT_HANDLE, std::unique_ptr<object>>;

} // namespace ck
