// The CNG configuration functions over the store file. Each call reads the
// store, and each change writes it back whole.
#include "platform/bcrypt_registration.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "platform/utf.h"
#include "store_configuration.h"
#include "store_file.h"

namespace {

using namespace bcrypt_store;

// The context used when a caller passes a null context; an empty context text is refused instead,
// since argument rejects it.
const char* const default_context = "Default";

// A caller's text: null, empty or ill-formed UTF-16 is no valid argument.
std::optional<std::string> argument(LPCWSTR text)
{
    // Empty text counts as absent, so callers need only one check for both null and empty names.
    if (!text || !*text)
        return std::nullopt;
    return platform::to_utf8(std::u16string_view(text));
}

// Failures inside are exceptions; the caller sees only a status.
NTSTATUS guarded(const std::function<NTSTATUS()>& work) noexcept
{
    // Every exported function runs its body here, so a corrupt or unreadable store file, a failed
    // allocation or any other throw becomes a status and nothing escapes the C boundary.
    try {
        return work();
    } catch (const corrupt_store&) {
        return STATUS_FILE_CORRUPT_ERROR;
    } catch (const store_unavailable&) {
        return STATUS_ACCESS_DENIED;
    } catch (const std::bad_alloc&) {
        return STATUS_NO_MEMORY;
    } catch (...) {
        return STATUS_INTERNAL_ERROR;
    }
}

// Reads the store, applies a change and writes the store back when the
// change succeeds.
NTSTATUS update(const std::function<NTSTATUS(configuration&)>& change)
{
    const auto path = store_path();
    // A store that fails to parse throws here, before the change runs, and guarded turns that into
    // STATUS_FILE_CORRUPT_ERROR.
    configuration c = load(path);
    NTSTATUS status = change(c);
    // Only a successful change is saved; a refused one, such as a name collision, leaves the file
    // untouched.
    if (status == STATUS_SUCCESS)
        save(path, c);
    return status;
}

// Copies a text array of the caller; nullopt when an entry is no valid text.
std::optional<std::vector<std::string>> texts(ULONG count, PWSTR* entries)
{
    // A zero count with a null array is accepted and yields an empty list; a nonzero count needs
    // the array.
    if (count > 0 && !entries)
        return std::nullopt;
    std::vector<std::string> out;
    for (ULONG i = 0; i < count; ++i) {
        auto t = argument(entries[i]);
        // One bad entry refuses the whole array rather than dropping that entry.
        if (!t)
            return std::nullopt;
        out.push_back(std::move(*t));
    }
    return out;
}

std::optional<image_registration> image_of(const CRYPT_IMAGE_REG& reg)
{
    auto image = argument(reg.pszImage);
    // The image name must be valid text, and each interface pointer and each of its function names
    // must be present and valid; any failure refuses the whole image.
    if (!image || (reg.cInterfaces > 0 && !reg.rgpInterfaces))
        return std::nullopt;
    image_registration out{std::move(*image), {}};
    for (ULONG i = 0; i < reg.cInterfaces; ++i) {
        const CRYPT_INTERFACE_REG* in = reg.rgpInterfaces[i];
        if (!in)
            return std::nullopt;
        auto functions = texts(in->cFunctions, in->rgpszFunctions);
        if (!functions)
            return std::nullopt;
        out.interfaces.push_back({in->dwInterface, in->dwFlags, std::move(*functions)});
    }
    return out;
}

std::optional<provider_registration> registration_of(std::string name,
                                                     const CRYPT_PROVIDER_REG& reg)
{
    provider_registration out{std::move(name), {}, {}, {}};
    auto aliases = texts(reg.cAliases, reg.rgpszAliases);
    if (!aliases)
        return std::nullopt;
    out.aliases = std::move(*aliases);
    // Each of the two images is optional; a missing one leaves its slot empty, but a present one
    // that fails to convert refuses the whole registration.
    for (auto [image, slot] :
         {std::pair{reg.pUM, &out.user_mode}, std::pair{reg.pKM, &out.kernel_mode}}) {
        if (!image)
            continue;
        *slot = image_of(*image);
        if (!*slot)
            return std::nullopt;
    }
    return out;
}

// The arguments that name one function of one context.
struct function_key {
    std::string context;
    std::string function;
    std::string provider;
};

std::optional<function_key> function_arguments(ULONG table, LPCWSTR context, LPCWSTR function,
                                               LPCWSTR provider)
{
    // Only the local table is accepted; any other table value is an invalid parameter.
    if (table != CRYPT_LOCAL)
        return std::nullopt;
    // A null context means the default context; function and provider have no default.
    auto c = context ? argument(context) : std::optional<std::string>(default_context);
    auto f = argument(function);
    auto p = argument(provider);
    if (!c || !f || !p)
        return std::nullopt;
    return function_key{std::move(*c), std::move(*f), std::move(*p)};
}

// The provider list as one block: the structure, the pointer array, then the
// texts, so that one free releases it.
std::size_t providers_size(const std::vector<std::u16string>& names)
{
    // Example: names {"ab"} need the structure, one pointer and three WCHARs for the two
    // characters and their terminator.
    std::size_t size = sizeof(CRYPT_PROVIDERS) + names.size() * sizeof(PWSTR);
    for (const auto& n : names)
        size += (n.size() + 1) * sizeof(WCHAR);
    return size;
}

void fill_providers(void* block, const std::vector<std::u16string>& names)
{
    auto* result = static_cast<CRYPT_PROVIDERS*>(block);
    auto* table = reinterpret_cast<PWSTR*>(result + 1);
    // The texts start right after the pointer array, matching the layout providers_size measured;
    // the copied terminators let each pointer be read as its own string.
    auto* text = reinterpret_cast<WCHAR*>(table + names.size());
    result->cProviders = static_cast<ULONG>(names.size());
    // An empty list yields a null pointer rather than a pointer past the structure.
    result->rgpszProviders = names.empty() ? nullptr : table;
    for (std::size_t i = 0; i < names.size(); ++i) {
        table[i] = text;
        std::memcpy(text, names[i].c_str(), (names[i].size() + 1) * sizeof(WCHAR));
        text += names[i].size() + 1;
    }
}

} // namespace

extern "C" {

// Plays BCryptRegisterProvider.
NTSTATUS BCryptRegisterProvider(LPCWSTR pszProvider, ULONG dwFlags, const CRYPT_PROVIDER_REG* pReg)
{
    return guarded([&]() -> NTSTATUS {
        auto name = argument(pszProvider);
        // Any flag besides CRYPT_OVERWRITE makes the call invalid.
        if (!name || !pReg || (dwFlags & ~ULONG(CRYPT_OVERWRITE)) != 0)
            return STATUS_INVALID_PARAMETER;
        auto registration = registration_of(*name, *pReg);
        if (!registration)
            return STATUS_INVALID_PARAMETER;
        return update([&](configuration& c) {
            provider_registration* existing = c.find_provider(*name);
            if (!existing) {
                c.providers.push_back(std::move(*registration));
                return STATUS_SUCCESS;
            }
            // Without CRYPT_OVERWRITE an existing name is a collision, and since the change fails
            // the store is not rewritten.
            if (!(dwFlags & CRYPT_OVERWRITE))
                return STATUS_OBJECT_NAME_COLLISION;
            *existing = std::move(*registration);
            return STATUS_SUCCESS;
        });
    });
}

// Plays BCryptUnregisterProvider.
NTSTATUS BCryptUnregisterProvider(LPCWSTR pszProvider)
{
    return guarded([&]() -> NTSTATUS {
        auto name = argument(pszProvider);
        if (!name)
            return STATUS_INVALID_PARAMETER;
        // Only the registration itself is removed; context-function lists that name the provider
        // keep it.
        return update([&](configuration& c) {
            auto it = std::find_if(c.providers.begin(), c.providers.end(),
                                   [&](const provider_registration& p) { return p.name == *name; });
            if (it == c.providers.end())
                return STATUS_NOT_FOUND;
            c.providers.erase(it);
            return STATUS_SUCCESS;
        });
    });
}

// Plays BCryptAddContextFunctionProvider. A provider already in the list
// moves to the new position.
NTSTATUS BCryptAddContextFunctionProvider(ULONG dwTable, LPCWSTR pszContext, ULONG dwInterface,
                                          LPCWSTR pszFunction, LPCWSTR pszProvider,
                                          ULONG dwPosition)
{
    return guarded([&]() -> NTSTATUS {
        auto key = function_arguments(dwTable, pszContext, pszFunction, pszProvider);
        if (!key)
            return STATUS_INVALID_PARAMETER;
        return update([&](configuration& c) {
            // The provider must already be registered under that name; aliases are not matched.
            if (!c.find_provider(key->provider))
                return STATUS_NOT_FOUND;
            context_function* f =
                c.find_function(dwTable, key->context, dwInterface, key->function);
            if (!f) {
                // The first provider for a function of a context creates its entry.
                c.functions.push_back({dwTable, key->context, dwInterface, key->function, {}});
                f = &c.functions.back();
            }
            auto& list = f->providers;
            // Removing any earlier occurrence first keeps each provider once in a list and makes
            // the position count among the others: for {A, B}, adding A at 1 gives {B, A}.
            list.erase(std::remove(list.begin(), list.end(), key->provider), list.end());
            // A position past the end appends: for a list of two, position 5 inserts at index 2.
            std::size_t at = std::min<std::size_t>(dwPosition, list.size());
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), key->provider);
            return STATUS_SUCCESS;
        });
    });
}

// Plays BCryptRemoveContextFunctionProvider.
NTSTATUS BCryptRemoveContextFunctionProvider(ULONG dwTable, LPCWSTR pszContext, ULONG dwInterface,
                                             LPCWSTR pszFunction, LPCWSTR pszProvider)
{
    return guarded([&]() -> NTSTATUS {
        auto key = function_arguments(dwTable, pszContext, pszFunction, pszProvider);
        if (!key)
            return STATUS_INVALID_PARAMETER;
        return update([&](configuration& c) {
            context_function* f =
                c.find_function(dwTable, key->context, dwInterface, key->function);
            if (!f)
                return STATUS_NOT_FOUND;
            auto& list = f->providers;
            auto it = std::find(list.begin(), list.end(), key->provider);
            if (it == list.end())
                return STATUS_NOT_FOUND;
            list.erase(it);
            // An entry left with no provider is dropped, its index taken from the pointer's
            // distance to the vector's start.
            if (list.empty())
                c.functions.erase(c.functions.begin() + (f - c.functions.data()));
            return STATUS_SUCCESS;
        });
    });
}

// Plays BCryptEnumRegisteredProviders.
NTSTATUS BCryptEnumRegisteredProviders(ULONG* pcbBuffer, PCRYPT_PROVIDERS* ppBuffer)
{
    return guarded([&]() -> NTSTATUS {
        if (!pcbBuffer)
            return STATUS_INVALID_PARAMETER;
        std::vector<std::u16string> names;
        for (const auto& p : load(store_path()).providers)
            names.push_back(*platform::to_utf16(p.name)); // the parser accepts UTF-8 only
        const std::size_t size = providers_size(names);
        // The size must fit the ULONG the caller receives; a larger list is answered as out of
        // memory.
        if (size > std::numeric_limits<ULONG>::max())
            return STATUS_NO_MEMORY;
        const ULONG needed = static_cast<ULONG>(size);
        // With no buffer pointer the call only reports the size needed.
        if (!ppBuffer) {
            *pcbBuffer = needed;
            return STATUS_BUFFER_TOO_SMALL;
        }
        // A buffer supplied by the caller must hold the whole block; otherwise the needed size is
        // reported and nothing is written.
        if (*ppBuffer) {
            if (*pcbBuffer < needed) {
                *pcbBuffer = needed;
                return STATUS_BUFFER_TOO_SMALL;
            }
            fill_providers(*ppBuffer, names);
        } else {
            // Otherwise the block is allocated here with malloc, so the caller releases it with
            // BCryptFreeBuffer, whose free matches this allocation.
            void* block = std::malloc(size);
            if (!block)
                return STATUS_NO_MEMORY;
            fill_providers(block, names);
            *ppBuffer = static_cast<PCRYPT_PROVIDERS>(block);
        }
        *pcbBuffer = needed;
        return STATUS_SUCCESS;
    });
}

// Plays BCryptFreeBuffer.
void BCryptFreeBuffer(PVOID pvBuffer)
{
    std::free(pvBuffer);
}

} // extern "C"
