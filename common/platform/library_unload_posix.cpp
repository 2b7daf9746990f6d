#include "platform/library_unload_posix.h"

extern "C" {
// The C++ runtime's registration of exit-time work for one shared object;
// __dso_handle names the object this code is linked into.
int __cxa_atexit(void (*fn)(void*), void* arg, void* dso) noexcept;
extern void* __dso_handle;
}

namespace platform {

namespace {

void call(void* fn)
{
    reinterpret_cast<void (*)()>(fn)();
}

} // namespace

void at_library_unload(void (*fn)()) noexcept
{
    // Not atexit(): sanitizer runtimes replace it with a registration that
    // is no longer tied to this library, which then runs after dlclose.
    __cxa_atexit(&call, reinterpret_cast<void*>(fn), &__dso_handle);
}

} // namespace platform
