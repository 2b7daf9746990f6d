// Session and object handles: a 32-bit counter that never hands out 0.
#pragma once

#include <cstdint>

#include "cryptoki.h"

namespace ck {

// Advances the counter to the next handle (wrapping after 0xFFFFFFFF and
// skipping CK_INVALID_HANDLE) and returns it.
inline CK_ULONG next_handle(std::uint32_t& counter) noexcept
{
    ++counter;
    if (counter == 0)
        ++counter;
    return counter;
}

} // namespace ck
