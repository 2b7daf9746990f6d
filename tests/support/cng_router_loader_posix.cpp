// The router stand-in's OS calls on Linux: the dynamic loader in place of
// LoadLibrary and GetProcAddress.
#include "cng_router.h"

#include <dlfcn.h>
#include <unistd.h>

namespace cng_router {

provider_library::~provider_library()
{
    // Plays FreeLibrary.
    ::dlclose(handle_);
}

GetKeyStorageInterfaceFn provider_library::get_key_storage_interface() const
{
    // Plays GetProcAddress(module, "GetKeyStorageInterface").
    void* symbol = ::dlsym(handle_, "GetKeyStorageInterface");
    if (!symbol)
        throw std::runtime_error("GetKeyStorageInterface not found");
    return reinterpret_cast<GetKeyStorageInterfaceFn>(symbol);
}

std::unique_ptr<provider_library> load_provider_library(const std::filesystem::path& path)
{
    // Plays LoadLibraryW of the provider's registered image.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = ::dlerror();
        throw std::runtime_error(std::string("cannot load ") + path.string() + ": " +
                                 (error ? error : "unknown error"));
    }
    return std::make_unique<provider_library>(handle);
}

long current_process_id()
{
    // Plays GetCurrentProcessId.
    return ::getpid();
}

} // namespace cng_router
