// The CNG key storage provider interface as this library implements it: the
// handle and value types with the Windows widths, the function table, the
// structures that cross it and the constants it uses. On Windows the types,
// structures and constants are the platform's own; its headers lack only the
// function table, which is declared here for both.
#pragma once

#include <cstdint>

#include "platform/utf.h"

#ifdef _WIN32

#include <windows.h>

#include <bcrypt.h>
#include <ncrypt.h>

// The calling convention of the table's slots and of the export.
#define CNG_CALL WINAPI
// dllexport places the entry in the DLL's export table, where the loader finds it by name. Both
// sides must also agree on CNG_CALL for the table's slots.
#define CNG_EXPORT __declspec(dllexport)

#else

#define CNG_CALL
// Keeps the entry among the shared object's dynamic symbols even when the build hides symbols by
// default. CNG_CALL is empty here, so the slots use the compiler's default convention.
#define CNG_EXPORT __attribute__((visibility("default")))

extern "C" {

using DWORD = std::uint32_t;
using ULONG = std::uint32_t;
using USHORT = std::uint16_t;
using LONG = std::int32_t;
using BOOL = int;
using SECURITY_STATUS = std::int32_t;
using NTSTATUS = std::int32_t;
using ULONG_PTR = std::uintptr_t;
using WCHAR = platform::wide_char;
using LPCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using BYTE = std::uint8_t;
using PBYTE = BYTE*;
using PVOID = void*;
using HANDLE = void*;

using NCRYPT_HANDLE = ULONG_PTR;
using NCRYPT_PROV_HANDLE = ULONG_PTR;
using NCRYPT_KEY_HANDLE = ULONG_PTR;
using NCRYPT_SECRET_HANDLE = ULONG_PTR;

// Two 16-bit halves. The layout must match the platform's, because Version is the first member of
// the function table.
struct BCRYPT_INTERFACE_VERSION {
    USHORT MajorVersion;
    USHORT MinorVersion;
};

// One typed entry of a parameter list: cbBuffer bytes at pvBuffer, with BufferType saying what
// they hold.
struct NCryptBuffer {
    ULONG cbBuffer;
    ULONG BufferType;
    PVOID pvBuffer;
};

// cBuffers counts the NCryptBuffer entries at pBuffers. The ImportKey, ExportKey and DeriveKey
// slots take this descriptor.
struct NCryptBufferDesc {
    ULONG ulVersion;
    ULONG cBuffers;
    NCryptBuffer* pBuffers;
};

// One entry of the list the EnumAlgorithms slot returns. In CNG the caller releases such lists
// through the FreeBuffer slot, so their names must stay valid until then.
struct NCryptAlgorithmName {
    LPWSTR pszName;
    DWORD dwClass;
    DWORD dwAlgOperations;
    DWORD dwFlags;
};

// One entry returned by the EnumKeys slot. Like algorithm lists, it is released through
// FreeBuffer.
struct NCryptKeyName {
    LPWSTR pszName;
    LPWSTR pszAlgid;
    DWORD dwLegacyKeySpec;
    DWORD dwFlags;
};

// The value of the Lengths property: the smallest, largest, step and default key length, in bits.
struct NCRYPT_SUPPORTED_LENGTHS {
    DWORD dwMinLength;
    DWORD dwMaxLength;
    DWORD dwIncrement;
    DWORD dwDefaultLength;
};

// Header of a CNG RSA key blob. In a public blob it is followed by cbPublicExp bytes of exponent
// and then cbModulus bytes of modulus, both big-endian, and both prime counts are zero.
struct BCRYPT_RSAKEY_BLOB {
    ULONG Magic;
    ULONG BitLength;
    ULONG cbPublicExp;
    ULONG cbModulus;
    ULONG cbPrime1;
    ULONG cbPrime2;
};

// Passed as the untyped padding pointer when the flags carry BCRYPT_PAD_PKCS1. pszAlgId names the
// hash whose DigestInfo is signed.
struct BCRYPT_PKCS1_PADDING_INFO {
    LPCWSTR pszAlgId;
};

// Passed when the flags carry BCRYPT_PAD_PSS. cbSalt is the salt length in bytes.
struct BCRYPT_PSS_PADDING_INFO {
    LPCWSTR pszAlgId;
    ULONG cbSalt;
};

} // extern "C"

#endif // _WIN32

extern "C" {

// The slots of the key storage function table, in table order.
using NCryptOpenStorageProviderFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE* phProvider,
                                                               LPCWSTR pszProviderName,
                                                               DWORD dwFlags);
using NCryptOpenKeyFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                   NCRYPT_KEY_HANDLE* phKey, LPCWSTR pszKeyName,
                                                   DWORD dwLegacyKeySpec, DWORD dwFlags);
using NCryptCreatePersistedKeyFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                              NCRYPT_KEY_HANDLE* phKey,
                                                              LPCWSTR pszAlgId, LPCWSTR pszKeyName,
                                                              DWORD dwLegacyKeySpec, DWORD dwFlags);
using NCryptGetProviderPropertyFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                               LPCWSTR pszProperty, PBYTE pbOutput,
                                                               DWORD cbOutput, DWORD* pcbResult,
                                                               DWORD dwFlags);
using NCryptGetKeyPropertyFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                          NCRYPT_KEY_HANDLE hKey,
                                                          LPCWSTR pszProperty, PBYTE pbOutput,
                                                          DWORD cbOutput, DWORD* pcbResult,
                                                          DWORD dwFlags);
using NCryptSetProviderPropertyFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                               LPCWSTR pszProperty, PBYTE pbInput,
                                                               DWORD cbInput, DWORD dwFlags);
using NCryptSetKeyPropertyFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                          NCRYPT_KEY_HANDLE hKey,
                                                          LPCWSTR pszProperty, PBYTE pbInput,
                                                          DWORD cbInput, DWORD dwFlags);
using NCryptFinalizeKeyFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                       NCRYPT_KEY_HANDLE hKey, DWORD dwFlags);
using NCryptDeleteKeyFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                     NCRYPT_KEY_HANDLE hKey, DWORD dwFlags);
using NCryptFreeProviderFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider);
using NCryptFreeKeyFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                   NCRYPT_KEY_HANDLE hKey);
using NCryptFreeBufferFn = SECURITY_STATUS(CNG_CALL*)(PVOID pvInput);
using NCryptEncryptFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                   NCRYPT_KEY_HANDLE hKey, PBYTE pbInput,
                                                   DWORD cbInput, void* pPaddingInfo,
                                                   PBYTE pbOutput, DWORD cbOutput, DWORD* pcbResult,
                                                   DWORD dwFlags);
using NCryptDecryptFn = NCryptEncryptFn;
using NCryptIsAlgSupportedFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                          LPCWSTR pszAlgId, DWORD dwFlags);
using NCryptEnumAlgorithmsFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                          DWORD dwAlgOperations, DWORD* pdwAlgCount,
                                                          NCryptAlgorithmName** ppAlgList,
                                                          DWORD dwFlags);
using NCryptEnumKeysFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider, LPCWSTR pszScope,
                                                    NCryptKeyName** ppKeyName, PVOID* ppEnumState,
                                                    DWORD dwFlags);
using NCryptImportKeyFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                     NCRYPT_KEY_HANDLE hImportKey,
                                                     LPCWSTR pszBlobType,
                                                     NCryptBufferDesc* pParameterList,
                                                     NCRYPT_KEY_HANDLE* phKey, PBYTE pbData,
                                                     DWORD cbData, DWORD dwFlags);
using NCryptExportKeyFn = SECURITY_STATUS(CNG_CALL*)(
    NCRYPT_PROV_HANDLE hProvider, NCRYPT_KEY_HANDLE hKey, NCRYPT_KEY_HANDLE hExportKey,
    LPCWSTR pszBlobType, NCryptBufferDesc* pParameterList, PBYTE pbOutput, DWORD cbOutput,
    DWORD* pcbResult, DWORD dwFlags);
using NCryptSignHashFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                    NCRYPT_KEY_HANDLE hKey, void* pPaddingInfo,
                                                    PBYTE pbHashValue, DWORD cbHashValue,
                                                    PBYTE pbSignature, DWORD cbSignature,
                                                    DWORD* pcbResult, DWORD dwFlags);
using NCryptVerifySignatureFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                           NCRYPT_KEY_HANDLE hKey,
                                                           void* pPaddingInfo, PBYTE pbHashValue,
                                                           DWORD cbHashValue, PBYTE pbSignature,
                                                           DWORD cbSignature, DWORD dwFlags);
using NCryptPromptUserFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                      NCRYPT_KEY_HANDLE hKey, LPCWSTR pszOperation,
                                                      DWORD dwFlags);
using NCryptNotifyChangeKeyFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                           HANDLE* phEvent, DWORD dwFlags);
using NCryptSecretAgreementFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                           NCRYPT_KEY_HANDLE hPrivKey,
                                                           NCRYPT_KEY_HANDLE hPubKey,
                                                           NCRYPT_SECRET_HANDLE* phAgreedSecret,
                                                           DWORD dwFlags);
using NCryptDeriveKeyFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                     NCRYPT_SECRET_HANDLE hSharedSecret,
                                                     LPCWSTR pwszKDF,
                                                     NCryptBufferDesc* pParameterList,
                                                     PBYTE pbDerivedKey, DWORD cbDerivedKey,
                                                     DWORD* pcbResult, ULONG dwFlags);
using NCryptFreeSecretFn = SECURITY_STATUS(CNG_CALL*)(NCRYPT_PROV_HANDLE hProvider,
                                                      NCRYPT_SECRET_HANDLE hSharedSecret);
// Slots of later interface versions; never used at version 1.0.
using NCryptLaterSlotFn = void(CNG_CALL*)();

// The host reads the slots by position. Their order and count must therefore match the platform's
// exactly, since inserting, removing or reordering one shifts every slot after it. Version comes
// first so the host can tell which slots exist.
struct NCRYPT_KEY_STORAGE_FUNCTION_TABLE {
    BCRYPT_INTERFACE_VERSION Version;
    NCryptOpenStorageProviderFn OpenProvider;
    NCryptOpenKeyFn OpenKey;
    NCryptCreatePersistedKeyFn CreatePersistedKey;
    NCryptGetProviderPropertyFn GetProviderProperty;
    NCryptGetKeyPropertyFn GetKeyProperty;
    NCryptSetProviderPropertyFn SetProviderProperty;
    NCryptSetKeyPropertyFn SetKeyProperty;
    NCryptFinalizeKeyFn FinalizeKey;
    NCryptDeleteKeyFn DeleteKey;
    NCryptFreeProviderFn FreeProvider;
    NCryptFreeKeyFn FreeKey;
    NCryptFreeBufferFn FreeBuffer;
    NCryptEncryptFn Encrypt;
    // Encrypt and Decrypt share one signature, so one pointer type serves both slots.
    NCryptDecryptFn Decrypt;
    NCryptIsAlgSupportedFn IsAlgSupported;
    NCryptEnumAlgorithmsFn EnumAlgorithms;
    NCryptEnumKeysFn EnumKeys;
    NCryptImportKeyFn ImportKey;
    NCryptExportKeyFn ExportKey;
    NCryptSignHashFn SignHash;
    NCryptVerifySignatureFn VerifySignature;
    NCryptPromptUserFn PromptUser;
    NCryptNotifyChangeKeyFn NotifyChangeKey;
    NCryptSecretAgreementFn SecretAgreement;
    NCryptDeriveKeyFn DeriveKey;
    NCryptFreeSecretFn FreeSecret;
    // Each of these three still takes one pointer's width. Their void() type only reserves the
    // place so the table keeps its full layout.
    NCryptLaterSlotFn KeyDerivation;
    NCryptLaterSlotFn CreateClaim;
    NCryptLaterSlotFn VerifyClaim;
};

using GetKeyStorageInterfaceFn = NTSTATUS(CNG_CALL*)(
    LPCWSTR pszProviderName, NCRYPT_KEY_STORAGE_FUNCTION_TABLE** ppFunctionTable, DWORD dwFlags);

} // extern "C"

// Both halves are declared outside the _WIN32 block, so the two platforms name the same interface
// version.
inline constexpr USHORT NCRYPT_KEY_STORAGE_INTERFACE_VERSION_MAJOR = 1;
inline constexpr USHORT NCRYPT_KEY_STORAGE_INTERFACE_VERSION_MINOR = 0;
#ifndef _WIN32

// Declared only off Windows, where the platform headers that would define it are absent.
inline constexpr ULONG NCRYPT_KEY_STORAGE_INTERFACE = 0x00010001;

// Statuses. The values are the platform's HRESULT bit patterns as 32-bit signed.
inline constexpr SECURITY_STATUS ERROR_SUCCESS = 0;
// Each literal has its high bit set, so casting it to the signed 32-bit type yields a negative
// value with the same bits. The conversion is modular from C++20 on, so these statuses compare
// equal to the platform's bit for bit.
inline constexpr SECURITY_STATUS NTE_BAD_KEY = static_cast<SECURITY_STATUS>(0x80090003u);
inline constexpr SECURITY_STATUS NTE_BAD_TYPE = static_cast<SECURITY_STATUS>(0x8009000Au);
inline constexpr SECURITY_STATUS NTE_PERM = static_cast<SECURITY_STATUS>(0x80090010u);
inline constexpr SECURITY_STATUS NTE_FAIL = static_cast<SECURITY_STATUS>(0x80090020u);
inline constexpr SECURITY_STATUS NTE_SILENT_CONTEXT = static_cast<SECURITY_STATUS>(0x80090022u);
inline constexpr SECURITY_STATUS NTE_INVALID_HANDLE = static_cast<SECURITY_STATUS>(0x80090026u);
inline constexpr SECURITY_STATUS NTE_INVALID_PARAMETER = static_cast<SECURITY_STATUS>(0x80090027u);
inline constexpr SECURITY_STATUS NTE_BUFFER_TOO_SMALL = static_cast<SECURITY_STATUS>(0x80090028u);
inline constexpr SECURITY_STATUS NTE_NOT_SUPPORTED = static_cast<SECURITY_STATUS>(0x80090029u);
// The statuses are distinct values and are compared whole, never tested as bits.
inline constexpr SECURITY_STATUS NTE_DEVICE_NOT_READY = static_cast<SECURITY_STATUS>(0x80090030u);
inline constexpr SECURITY_STATUS NTE_DEVICE_NOT_FOUND = static_cast<SECURITY_STATUS>(0x80090035u);
inline constexpr SECURITY_STATUS NTE_USER_CANCELLED = static_cast<SECURITY_STATUS>(0x80090036u);

// Flags.
inline constexpr DWORD BCRYPT_PAD_NONE = 0x00000001;
// The padding flags are single distinct bits. This lets argument_text pick PKCS#1 or PSS out of a
// combined flags word with a bitwise and.
inline constexpr DWORD BCRYPT_PAD_PKCS1 = 0x00000002;
inline constexpr DWORD BCRYPT_PAD_OAEP = 0x00000004;
inline constexpr DWORD BCRYPT_PAD_PSS = 0x00000008;
// A dwFlags bit by which the caller forbids any user interface. NTE_SILENT_CONTEXT is the status
// for an operation that would have needed one.
inline constexpr DWORD NCRYPT_SILENT_FLAG = 0x00000040;

// Algorithm classes and operations.
inline constexpr DWORD NCRYPT_SIGNATURE_INTERFACE = 5;
// Operation bits that can be combined with |. They serve as the mask given to EnumAlgorithms and
// as the dwAlgOperations field of each NCryptAlgorithmName.
inline constexpr DWORD NCRYPT_CIPHER_OPERATION = 0x00000001;
inline constexpr DWORD NCRYPT_HASH_OPERATION = 0x00000002;
inline constexpr DWORD NCRYPT_ASYMMETRIC_ENCRYPTION_OPERATION = 0x00000004;
inline constexpr DWORD NCRYPT_SECRET_AGREEMENT_OPERATION = 0x00000008;
inline constexpr DWORD NCRYPT_SIGNATURE_OPERATION = 0x00000010;

// Implementation type flags.
inline constexpr DWORD NCRYPT_IMPL_SOFTWARE_FLAG = 0x00000002;
// Bits of the Impl Type property value, combined with |.
inline constexpr DWORD NCRYPT_IMPL_REMOVABLE_FLAG = 0x00000008;

inline constexpr ULONG BCRYPT_RSAPUBLIC_MAGIC = 0x31415352; // "RSA1"

// Names: algorithms, blob types, properties.
inline constexpr const WCHAR* BCRYPT_RSA_ALGORITHM = WIDE_TEXT("RSA");
// Hash names as they arrive in pszAlgId of the padding structures.
inline constexpr const WCHAR* BCRYPT_SHA1_ALGORITHM = WIDE_TEXT("SHA1");
inline constexpr const WCHAR* BCRYPT_SHA256_ALGORITHM = WIDE_TEXT("SHA256");
inline constexpr const WCHAR* BCRYPT_SHA384_ALGORITHM = WIDE_TEXT("SHA384");
inline constexpr const WCHAR* BCRYPT_SHA512_ALGORITHM = WIDE_TEXT("SHA512");
inline constexpr const WCHAR* BCRYPT_MD5_ALGORITHM = WIDE_TEXT("MD5");

// Blob type names, as passed in pszBlobType to ImportKey and ExportKey.
inline constexpr const WCHAR* BCRYPT_PUBLIC_KEY_BLOB = WIDE_TEXT("PUBLICBLOB");
inline constexpr const WCHAR* BCRYPT_RSAPUBLIC_BLOB = WIDE_TEXT("RSAPUBLICBLOB");
inline constexpr const WCHAR* BCRYPT_RSAPRIVATE_BLOB = WIDE_TEXT("RSAPRIVATEBLOB");

// Property names as they arrive in pszProperty. Callers pass their own strings, so a match has to
// compare the text, not the pointer.
inline constexpr const WCHAR* NCRYPT_ALGORITHM_GROUP_PROPERTY = WIDE_TEXT("Algorithm Group");
inline constexpr const WCHAR* NCRYPT_ALGORITHM_PROPERTY = WIDE_TEXT("Algorithm Name");
inline constexpr const WCHAR* NCRYPT_NAME_PROPERTY = WIDE_TEXT("Name");
inline constexpr const WCHAR* NCRYPT_VERSION_PROPERTY = WIDE_TEXT("Version");
inline constexpr const WCHAR* NCRYPT_EXPORT_POLICY_PROPERTY = WIDE_TEXT("Export Policy");
inline constexpr const WCHAR* NCRYPT_IMPL_TYPE_PROPERTY = WIDE_TEXT("Impl Type");
inline constexpr const WCHAR* NCRYPT_MAX_NAME_LENGTH_PROPERTY = WIDE_TEXT("Max Name Length");
// Lengths answers with an NCRYPT_SUPPORTED_LENGTHS structure, while Length, just below, is a
// single DWORD holding one key's length.
inline constexpr const WCHAR* NCRYPT_LENGTHS_PROPERTY = WIDE_TEXT("Lengths");
inline constexpr const WCHAR* NCRYPT_LENGTH_PROPERTY = WIDE_TEXT("Length");
inline constexpr const WCHAR* NCRYPT_UNIQUE_NAME_PROPERTY = WIDE_TEXT("Unique Name");
inline constexpr const WCHAR* NCRYPT_KEY_USAGE_PROPERTY = WIDE_TEXT("Key Usage");
inline constexpr const WCHAR* NCRYPT_WINDOW_HANDLE_PROPERTY = WIDE_TEXT("HWND Handle");

#endif // _WIN32
