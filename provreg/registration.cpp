/*
 * Registers, unregisters and lists CNG providers through the BCrypt registration calls.
 * Registration records the provider's user-mode image with one key-storage function, then adds the
 * provider to that function's local context at the lowest priority. Unregistration removes the
 * context entry first and then the provider. Each command stops at the first failing call, reports
 * that call's name and status, and returns 1; full success returns 0.
 */
#include "registration.h"

#include <memory>
#include <string>

#include "console.h"
#include "platform/bcrypt_registration.h"

namespace provreg {

namespace {

// Only a negative status is a failure.
bool failed(NTSTATUS status)
{
    return status < 0;
}

// Only negative statuses reach here, and to_string prints them as negative decimal numbers.
int report(std::ostream& err, const char* call, NTSTATUS status)
{
    write_line(err, std::string(call) + " failed | returned " + std::to_string(status));
    return 1;
}

} // namespace

int register_provider(std::ostream& err)
{
    // The CNG structures take non-const text pointers but only read them.
    std::basic_string<WCHAR> function(function_name);
    std::basic_string<WCHAR> image(image_name);
    PWSTR functions[] = {function.data()};
    // The interface and image entries each carry a count of 1 that matches their one-element
    // arrays, so the counts and the arrays must change together.
    CRYPT_INTERFACE_REG storage_interface{NCRYPT_KEY_STORAGE_INTERFACE, CRYPT_LOCAL, 1, functions};
    PCRYPT_INTERFACE_REG interfaces[] = {&storage_interface};
    CRYPT_IMAGE_REG user_mode{image.data(), 1, interfaces};
    // No aliases and no kernel-mode image are given; only the user-mode image is registered.
    CRYPT_PROVIDER_REG registration{0, nullptr, &user_mode, nullptr};

    const std::basic_string<WCHAR> provider(provider_name);
    // CRYPT_OVERWRITE lets a repeated reg replace an existing registration rather than fail.
    NTSTATUS status = BCryptRegisterProvider(provider.c_str(), CRYPT_OVERWRITE, &registration);
    if (failed(status))
        return report(err, "BCryptRegisterProvider", status);
    status =
        BCryptAddContextFunctionProvider(CRYPT_LOCAL, nullptr, NCRYPT_KEY_STORAGE_INTERFACE,
                                         function.c_str(), provider.c_str(), CRYPT_PRIORITY_BOTTOM);
    if (failed(status))
        return report(err, "BCryptAddContextFunctionProvider", status);
    return 0;
}

int unregister_provider(std::ostream& err)
{
    const std::basic_string<WCHAR> function(function_name);
    const std::basic_string<WCHAR> provider(provider_name);
    // The context entry goes before the provider, the reverse of the order in register_provider.
    NTSTATUS status = BCryptRemoveContextFunctionProvider(
        CRYPT_LOCAL, nullptr, NCRYPT_KEY_STORAGE_INTERFACE, function.c_str(), provider.c_str());
    if (failed(status))
        return report(err, "BCryptRemoveContextFunctionProvider", status);
    status = BCryptUnregisterProvider(provider.c_str());
    if (failed(status))
        return report(err, "BCryptUnregisterProvider", status);
    return 0;
}

int list_providers(std::ostream& out, std::ostream& err)
{
    ULONG size = 0;
    PCRYPT_PROVIDERS providers = nullptr;
    NTSTATUS status = BCryptEnumRegisteredProviders(&size, &providers);
    if (failed(status))
        return report(err, "BCryptEnumRegisteredProviders", status);
    // From here on, BCryptFreeBuffer releases the list on every exit, including when a write
    // throws.
    std::unique_ptr<CRYPT_PROVIDERS, decltype(&BCryptFreeBuffer)> owned(providers,
                                                                        &BCryptFreeBuffer);

    write_line(out, "registered CNG providers:");
    for (ULONG i = 0; i < providers->cProviders; ++i)
        write_line(out, std::to_string(i + 1) + ") " + narrow(providers->rgpszProviders[i]));
    return 0;
}

} // namespace provreg
