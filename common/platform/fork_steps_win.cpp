/*
 * Ignores every step, since Windows has no fork.
 */
#include "platform/fork_steps.h"

namespace platform {

void at_fork(fork_step, fork_step, fork_step) noexcept {}

} // namespace platform
