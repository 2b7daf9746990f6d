// The router stand-in's way to a provider by name: its image comes from the
// CNG registration store, as the real router takes it from the machine's
// CNG configuration.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cng_router.h"

namespace router_registry {

// The user-mode image registered for the provider with the key storage
// interface; a bare file name is taken from library_dir. nullopt when the
// store holds no such registration. Throws std::runtime_error when the
// store cannot be read.
std::optional<std::filesystem::path> find_provider_image(const std::u16string& provider_name,
                                                         const std::filesystem::path& library_dir);

// Finds the provider's image and loads it through the router stand-in.
// Throws std::runtime_error when the provider is not registered.
std::unique_ptr<cng_router::key_storage>
open_registered_provider(const std::u16string& provider_name,
                         const std::filesystem::path& library_dir);

} // namespace router_registry
