// CNG configuration functions (provider registration) and their types, with
// the Windows widths fixed for this platform. Our own declarations: on this
// platform the functions are served by the registration store stand-in
// (provreg/bcrypt_store); a Windows build declares them from <bcrypt.h> here
// and links bcrypt in place of the store, and the tool's code stays as it is.
// NCRYPT_KEY_STORAGE_INTERFACE is also declared by the key storage provider's
// CNG header: a source file includes one of the two.
#pragma once

#ifdef _WIN32

// The platform's own: bcrypt.dll serves the functions, its import library
// links them.
#include <windows.h>

#include <bcrypt.h>
#include <ncrypt.h>

// mingw-w64's <bcrypt.h> lacks these four; bcrypt.dll and its import library
// have them.
extern "C" {

NTSTATUS WINAPI BCryptRegisterProvider(LPCWSTR pszProvider, ULONG dwFlags,
                                       PCRYPT_PROVIDER_REG pReg);

NTSTATUS WINAPI BCryptUnregisterProvider(LPCWSTR pszProvider);

NTSTATUS WINAPI BCryptAddContextFunctionProvider(ULONG dwTable, LPCWSTR pszContext,
                                                 ULONG dwInterface, LPCWSTR pszFunction,
                                                 LPCWSTR pszProvider, ULONG dwPosition);

NTSTATUS WINAPI BCryptRemoveContextFunctionProvider(ULONG dwTable, LPCWSTR pszContext,
                                                    ULONG dwInterface, LPCWSTR pszFunction,
                                                    LPCWSTR pszProvider);

} // extern "C"

#else

#include <cstdint>

#include "platform/utf.h"

typedef std::int32_t NTSTATUS;
typedef std::uint32_t ULONG;
typedef platform::wide_char WCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef void* PVOID;

inline constexpr NTSTATUS STATUS_SUCCESS = static_cast<NTSTATUS>(0x00000000);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = static_cast<NTSTATUS>(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = static_cast<NTSTATUS>(0xC0000035);
inline constexpr NTSTATUS STATUS_FILE_CORRUPT_ERROR = static_cast<NTSTATUS>(0xC0000102);
inline constexpr NTSTATUS STATUS_INTERNAL_ERROR = static_cast<NTSTATUS>(0xC00000E5);
inline constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225);

// Configuration tables.
inline constexpr ULONG CRYPT_LOCAL = 0x00000001;
inline constexpr ULONG CRYPT_DOMAIN = 0x00000002;

// BCryptRegisterProvider flags.
inline constexpr ULONG CRYPT_OVERWRITE = 0x00000001;

// Positions in a function's provider list.
inline constexpr ULONG CRYPT_PRIORITY_TOP = 0x00000000;
inline constexpr ULONG CRYPT_PRIORITY_BOTTOM = 0xFFFFFFFF;

// The key storage interface.
inline constexpr ULONG NCRYPT_KEY_STORAGE_INTERFACE = 0x00010001;

typedef struct _CRYPT_INTERFACE_REG {
    ULONG dwInterface;
    ULONG dwFlags;
    ULONG cFunctions;
    PWSTR* rgpszFunctions;
} CRYPT_INTERFACE_REG, *PCRYPT_INTERFACE_REG;

typedef struct _CRYPT_IMAGE_REG {
    PWSTR pszImage;
    ULONG cInterfaces;
    PCRYPT_INTERFACE_REG* rgpInterfaces;
} CRYPT_IMAGE_REG, *PCRYPT_IMAGE_REG;

typedef struct _CRYPT_PROVIDER_REG {
    ULONG cAliases;
    PWSTR* rgpszAliases;
    PCRYPT_IMAGE_REG pUM;
    PCRYPT_IMAGE_REG pKM;
} CRYPT_PROVIDER_REG, *PCRYPT_PROVIDER_REG;

typedef struct _CRYPT_PROVIDERS {
    ULONG cProviders;
    PWSTR* rgpszProviders;
} CRYPT_PROVIDERS, *PCRYPT_PROVIDERS;

extern "C" {

NTSTATUS BCryptRegisterProvider(LPCWSTR pszProvider, ULONG dwFlags, const CRYPT_PROVIDER_REG* pReg);

NTSTATUS BCryptUnregisterProvider(LPCWSTR pszProvider);

// pszContext null names the default context.
NTSTATUS BCryptAddContextFunctionProvider(ULONG dwTable, LPCWSTR pszContext, ULONG dwInterface,
                                          LPCWSTR pszFunction, LPCWSTR pszProvider,
                                          ULONG dwPosition);

NTSTATUS BCryptRemoveContextFunctionProvider(ULONG dwTable, LPCWSTR pszContext, ULONG dwInterface,
                                             LPCWSTR pszFunction, LPCWSTR pszProvider);

// ppBuffer null: the size needed. *ppBuffer null: the result is allocated and
// released with BCryptFreeBuffer. Otherwise it is copied into the caller's
// buffer of *pcbBuffer bytes.
NTSTATUS BCryptEnumRegisteredProviders(ULONG* pcbBuffer, PCRYPT_PROVIDERS* ppBuffer);

void BCryptFreeBuffer(PVOID pvBuffer);

} // extern "C"

#endif // _WIN32
