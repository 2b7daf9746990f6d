// The provider's constant properties and the one property it lets be set.
#pragma once

#include "cng.h"
#include "provider_name.h"

namespace ksp {

// The provider's display name, with its terminating zero.
inline constexpr const auto& provider_name = key_storage_provider_name;

// The wide text "RSA" that properties and the algorithm list point to.
extern const WCHAR rsa_algorithm_name[4];

// True when text equals expected up to and including expected's terminator.
// Stops at the first difference, so it never reads past text's terminator.
bool equal_wide_text(LPCWSTR text, const WCHAR* expected) noexcept;

// Looks a property up and copies its value. name and result_size non-null.
SECURITY_STATUS get_property(LPCWSTR name, PBYTE output, DWORD output_size, DWORD* result_size);

// Accepts the window handle property (and keeps nothing); name non-null.
SECURITY_STATUS set_property(LPCWSTR name) noexcept;

} // namespace ksp
