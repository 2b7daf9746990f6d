// The store file: where it is, reading it and replacing it atomically.
#pragma once

#include <filesystem>
#include <stdexcept>

#include "store_configuration.h"

namespace bcrypt_store {

inline constexpr const char* default_store_path = "/etc/tessarine/cng-providers.conf";
inline constexpr const char* store_path_variable = "TESSARINE_CNG_CONFIG";

// The store can be neither read nor written (not: it does not exist).
class store_unavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// $TESSARINE_CNG_CONFIG when set and not empty, else the default path.
std::filesystem::path store_path();

// A missing file (or a missing folder on its path) is an empty configuration.
// Throws store_unavailable or corrupt_store.
configuration load(const std::filesystem::path& path);

// Writes a temporary file beside the store and renames it over the store, so
// that readers see the old or the new file, never a part. Creates missing
// folders. Throws store_unavailable.
void save(const std::filesystem::path& path, const configuration& c);

} // namespace bcrypt_store
