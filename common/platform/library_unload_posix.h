// Running a step when the library that holds this code is unloaded.
#pragma once

namespace platform {

// Plays the DLL_PROCESS_DETACH notification: fn runs when this library is
// unloaded (dlclose) or the process exits, before the library's static
// objects constructed so far are destroyed. The registration is bound to the
// library itself, so it never runs after the library's code is gone.
void at_library_unload(void (*fn)()) noexcept;

} // namespace platform
