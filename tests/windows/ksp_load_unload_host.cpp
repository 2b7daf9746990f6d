// A program that loads TessarineKSP.dll by file name, opens a provider and
// a key, leaves both open, and then either unloads the library
// ("freelibrary") or ends with it still loaded ("exit"): the library must
// clean up after itself either way. Its exit code says which step failed.
#include <cstring>
#include <filesystem>

#include "cng_router.h"

namespace {

int use_the_library(const NCRYPT_KEY_STORAGE_FUNCTION_TABLE& table)
{
    NCRYPT_PROV_HANDLE provider = 0;
    NCRYPT_KEY_HANDLE key = 0;
    if (table.OpenProvider(&provider, L"Valmorex Tessarine Marlox Key Storage Provider", 0) !=
        ERROR_SUCCESS)
        return 11;
    if (table.OpenKey(provider, &key, L"0A1B", 0, 0) != ERROR_SUCCESS)
        return 12;
    if (table.DeleteKey(provider, key, 0) != NTE_NOT_SUPPORTED)
        return 13;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 ||
        (std::strcmp(argv[1], "freelibrary") != 0 && std::strcmp(argv[1], "exit") != 0))
        return 2;
    const bool unload = std::strcmp(argv[1], "freelibrary") == 0;
    try {
        auto library = cng_router::load_provider_library(std::filesystem::path("TessarineKSP.dll"));
        NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
        if (library->get_key_storage_interface()(L"Valmorex Tessarine Marlox Key Storage Provider",
                                                 &table, 0) != ERROR_SUCCESS)
            return 10;
        const int used = use_the_library(*table);
        if (unload)
            library.reset(); // FreeLibrary
        else
            library.release(); // still loaded when the process ends
        return used;
    } catch (const std::exception&) {
        return 3;
    }
}
