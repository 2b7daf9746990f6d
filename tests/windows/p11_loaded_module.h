// The PKCS#11 module as an application loads it under Windows: by its file
// name, which Windows looks for in the program's own folder first, and its
// function list through C_GetFunctionList. The module reads its
// configuration when it is loaded.
#pragma once

#include <stdexcept>
#include <string>

#include <windows.h>

#include "cryptoki.h"

class loaded_module {
public:
    loaded_module() : library_(LoadLibraryW(L"TessarineP11.dll"))
    {
        if (!library_)
            throw std::runtime_error("LoadLibraryW(TessarineP11.dll) failed: " +
                                     std::to_string(GetLastError()));
        const auto get = reinterpret_cast<CK_C_GetFunctionList>(
            reinterpret_cast<void*>(GetProcAddress(library_, "C_GetFunctionList")));
        if (!get || get(&functions_) != CKR_OK || !functions_)
            throw std::runtime_error("C_GetFunctionList failed");
    }
    ~loaded_module() { FreeLibrary(library_); }

    loaded_module(const loaded_module&) = delete;
    loaded_module& operator=(const loaded_module&) = delete;

    CK_FUNCTION_LIST& functions() { return *functions_; }
    HMODULE library() const { return library_; }

private:
    HMODULE library_;
    CK_FUNCTION_LIST_PTR functions_ = nullptr;
};
