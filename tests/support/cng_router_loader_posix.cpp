// The router stand-in's OS calls on Linux: the dynamic loader in place of
// LoadLibrary and GetProcAddress, fork in place of a host process.
#include "cng_router.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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

child_result run_in_child_process(const std::function<int()>& body)
{
    // Plays CreateProcess of a host application and waiting for its end.
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        std::exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status))
        return {pid, true, WEXITSTATUS(status)};
    return {pid, false, WIFSIGNALED(status) ? WTERMSIG(status) : status};
}

long current_process_id()
{
    // Plays GetCurrentProcessId.
    return ::getpid();
}

} // namespace cng_router
