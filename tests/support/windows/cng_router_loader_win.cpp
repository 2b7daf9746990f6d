// The router stand-in's OS calls on Windows: the loader calls the router
// itself makes for a provider's image.
#include "cng_router.h"

#include <windows.h>

#include <string>

namespace cng_router {

// Unloads the image through the HMODULE that load_provider_library stored.
provider_library::~provider_library()
{
    ::FreeLibrary(static_cast<HMODULE>(handle_));
}

// Looks the entry point up by name on every call, and throws instead of returning null when the
// image lacks it.
GetKeyStorageInterfaceFn provider_library::get_key_storage_interface() const
{
    const FARPROC symbol =
        ::GetProcAddress(static_cast<HMODULE>(handle_), "GetKeyStorageInterface");
    if (!symbol)
        throw std::runtime_error("GetKeyStorageInterface not found");
    // The cast goes through void* because FARPROC and the target function pointer type are
    // unrelated.
    return reinterpret_cast<GetKeyStorageInterfaceFn>(reinterpret_cast<void*>(symbol));
}

std::unique_ptr<provider_library> load_provider_library(const std::filesystem::path& path)
{
    const HMODULE module = ::LoadLibraryW(path.c_str());
    // A failed load throws with the path and the Windows error code, so a provider_library always
    // holds a loaded module.
    if (!module)
        throw std::runtime_error("cannot load " + path.string() +
                                 ": LoadLibraryW failed with error " +
                                 std::to_string(::GetLastError()));
    return std::make_unique<provider_library>(module);
}

long current_process_id()
{
    return static_cast<long>(::GetCurrentProcessId());
}

} // namespace cng_router
