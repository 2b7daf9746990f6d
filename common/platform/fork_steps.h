// Steps around a fork of the process, for state that another thread of the
// parent may hold at the moment the process is copied.
#pragma once

namespace platform {

using fork_step = void (*)() noexcept;

// Plays nothing on Windows, which has no fork. Elsewhere pthread_atfork:
// prepare runs in the forking thread just before the copy (the steps
// registered last run first), parent in the parent after it and child in the
// child (both in the order of registration). Any step may be null. The steps
// of a shared library go when it is unloaded. A failed registration (no
// memory) leaves the steps out.
void at_fork(fork_step prepare, fork_step parent, fork_step child) noexcept;

} // namespace platform
