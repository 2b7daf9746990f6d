#include "platform/library_entry.h"

#include "platform/library_unload_posix.h"

namespace platform {

void library_loaded(library_step attach, library_step detach) noexcept
{
    attach();
    // Registered last, so it runs before every static object created so far
    // is destroyed, at dlclose and at process exit alike.
    at_library_unload(detach);
}

} // namespace platform
