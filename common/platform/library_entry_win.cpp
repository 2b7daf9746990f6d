#include "platform/library_entry.h"

#include <windows.h>

namespace platform {

int library_notification(unsigned long reason, library_step attach, library_step detach) noexcept
{
    // The reserved argument is not looked at: an unload and the end of the
    // process run the same detach step. Thread notifications stay on and do
    // nothing.
    if (reason == DLL_PROCESS_ATTACH)
        attach();
    else if (reason == DLL_PROCESS_DETACH)
        detach();
    return TRUE;
}

} // namespace platform
