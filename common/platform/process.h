// Identifiers of the calling process and thread, as the log records print them.
#pragma once

#include <cstdint>

namespace platform {

// Plays GetCurrentProcessId.
std::uint32_t current_process_id() noexcept;

// Plays GetCurrentThreadId: the kernel's thread id.
std::uint32_t current_thread_id() noexcept;

} // namespace platform
