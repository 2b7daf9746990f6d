// The platform's PKCS#11 header. In its compatibility mode it leaves some
// lower-case macros defined (hash_alg, public_data ...), which would rename
// members of our messages and of Boost in every file included after it.
#pragma once

#ifdef _WIN32
// The header declares the functions exported from this module, not imported.
#define CRYPTOKI_EXPORTS
#endif

#include <p11-kit/pkcs11.h>

#undef aad_len
#undef aad_ptr
#undef ck_rsa_pkcs_mgf_type_t
#undef ck_rsa_pkcs_oaep_source_type_t
#undef counter_bits
#undef data_params
#undef hash_alg
#undef iv_bits
#undef iv_len
#undef iv_ptr
#undef public_data
#undef public_data_len
#undef s_len
#undef shared_data
#undef shared_data_len
#undef source_data
#undef source_data_len
#undef string_data
#undef string_data_len
#undef tag_bits

#ifdef _WIN32
// The interface's Windows ABI, as applications built against it expect:
// structures packed to 1 byte, CK_ULONG 32 bits wide.
static_assert(sizeof(CK_ULONG) == 4);
static_assert(sizeof(CK_INFO) == 72);
static_assert(sizeof(CK_SLOT_INFO) == 104);
static_assert(sizeof(CK_TOKEN_INFO) == 160);
static_assert(sizeof(CK_MECHANISM_INFO) == 12);
static_assert(sizeof(CK_SESSION_INFO) == 16);
static_assert(sizeof(CK_RSA_PKCS_PSS_PARAMS) == 12);
static_assert(sizeof(CK_ATTRIBUTE) == 8 + sizeof(void*));
static_assert(sizeof(CK_MECHANISM) == 8 + sizeof(void*));
// The version and the 68 function pointers: 274 bytes in the 32-bit module.
static_assert(sizeof(CK_FUNCTION_LIST) == 2 + 68 * sizeof(void*));
#endif
