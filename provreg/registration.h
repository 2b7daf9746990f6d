// The three CNG commands of the tool: register, unregister, list.
#pragma once

#include <ostream>
#include <string_view>

#include "console.h"
#include "provider_name.h"

namespace provreg {

inline constexpr platform::wide_string_view provider_name = key_storage_provider_name;
// The bare file name of the provider library as the build makes it
// (TessarineKSP.dll, libTessarineKSP.so); the loader finds it beside its
// callers' libraries.
inline constexpr platform::wide_string_view image_name = WIDE_TEXT(TESSARINE_KSP_IMAGE_NAME);
inline constexpr platform::wide_string_view function_name = WIDE_TEXT("KEY_STORAGE");

// Each returns the exit code; errors go to err, the list to out.
int register_provider(std::ostream& err);
int unregister_provider(std::ostream& err);
int list_providers(std::ostream& out, std::ostream& err);

} // namespace provreg
