/*
 * Hands the three steps straight to pthread_atfork and drops its result.
 */
#include "platform/fork_steps.h"

#include <pthread.h>

namespace platform {

void at_fork(fork_step prepare, fork_step parent, fork_step child) noexcept
{
    ::pthread_atfork(prepare, parent, child);
}

} // namespace platform
