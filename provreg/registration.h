// The three CNG commands of the tool: register, unregister, list.
#pragma once

#include <ostream>
#include <string_view>

#include "provider_name.h"

namespace provreg {

inline constexpr std::u16string_view provider_name = key_storage_provider_name;
// The bare file name; the loader finds it beside its callers' libraries.
inline constexpr std::u16string_view image_name = u"libTessarineKSP.so";
inline constexpr std::u16string_view function_name = u"KEY_STORAGE";

// Each returns the exit code; errors go to err, the list to out.
int register_provider(std::ostream& err);
int unregister_provider(std::ostream& err);
int list_providers(std::ostream& out, std::ostream& err);

} // namespace provreg
