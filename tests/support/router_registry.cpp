/*
 * Turns a provider name into a loadable image file through the CNG registration store, and opens
 * it. find_provider_image needs a user-mode registration that lists the key storage interface, and
 * gives nullopt without one; open_registered_provider turns nullopt into an exception.
 */
#include "router_registry.h"

#include <algorithm>
#include <stdexcept>

#include "platform/utf.h"
#include "store_file.h"

namespace router_registry {

std::optional<std::filesystem::path> find_provider_image(const std::u16string& provider_name,
                                                         const std::filesystem::path& library_dir)
{
    const auto name = platform::to_utf8(provider_name);
    // A name that does not convert to UTF-8 counts as not registered.
    if (!name)
        return std::nullopt;
    // Plays the router's lookup of HKLM\...\Cryptography\Providers\<name>\UM.
    auto configuration = bcrypt_store::load(bcrypt_store::store_path());
    const auto* provider = configuration.find_provider(*name);
    if (!provider || !provider->user_mode)
        return std::nullopt;
    const auto& interfaces = provider->user_mode->interfaces;
    const bool key_storage = std::any_of(interfaces.begin(), interfaces.end(), [](const auto& i) {
        return i.id == NCRYPT_KEY_STORAGE_INTERFACE;
    });
    // A registration without the key storage interface counts as none.
    if (!key_storage)
        return std::nullopt;
    const std::filesystem::path image = provider->user_mode->image;
    // A bare file name such as "ksp.so" becomes library_dir/ksp.so; an image with any directory
    // part is used as stored.
    return image.has_parent_path() ? image : library_dir / image;
}

std::unique_ptr<cng_router::key_storage>
open_registered_provider(const std::u16string& provider_name,
                         const std::filesystem::path& library_dir)
{
    const auto image = find_provider_image(provider_name, library_dir);
    if (!image)
        throw std::runtime_error("provider not registered: " +
                                 platform::to_utf8_lossy(provider_name));
    return std::make_unique<cng_router::key_storage>(*image, provider_name);
}

} // namespace router_registry
