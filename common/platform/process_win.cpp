/*
 * Gives the Windows process and thread identifiers as 32-bit unsigned values; DWORD has that
 * width, so no value changes.
 */
#include "platform/process.h"

#include <windows.h>

namespace platform {

std::uint32_t current_process_id() noexcept
{
    return static_cast<std::uint32_t>(::GetCurrentProcessId());
}

std::uint32_t current_thread_id() noexcept
{
    return static_cast<std::uint32_t>(::GetCurrentThreadId());
}

} // namespace platform
