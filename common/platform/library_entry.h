// Binding a library's attach and detach steps to the loader.
#pragma once

namespace platform {

using library_step = void (*)() noexcept;

// Plays DllMain's dispatch: DLL_PROCESS_ATTACH runs attach, DLL_PROCESS_DETACH
// runs detach, every other reason does nothing; the answer is always TRUE.
// Windows only: DllMain (below) calls it.
int library_notification(unsigned long reason, library_step attach, library_step detach) noexcept;

// Runs attach now and registers detach for unload: the ELF constructor's half
// of DllMain. Not on Windows.
void library_loaded(library_step attach, library_step detach) noexcept;

} // namespace platform

// Defines the library's entry: DllMain on Windows, whose detach runs before
// the C runtime destroys the library's static objects; an ELF constructor
// elsewhere, whose detach step is registered at the end of attach so that it
// runs at dlclose and at exit before the statics constructed so far are
// destroyed. Use once per library, at namespace scope.
#ifdef _WIN32
#define TESSARINE_LIBRARY_ENTRY(attach, detach)                                                    \
    extern "C" int __stdcall DllMain(void*, unsigned long reason, void*)                           \
    {                                                                                              \
        return ::platform::library_notification(reason, (attach), (detach));                       \
    }
#else
#define TESSARINE_LIBRARY_ENTRY(attach, detach)                                                    \
    [[gnu::constructor]] static void tessarine_library_loaded() noexcept                           \
    {                                                                                              \
        ::platform::library_loaded((attach), (detach));                                            \
    }
#endif
