// The machine-wide CNG configuration as the store keeps it: provider
// registrations and the providers of each context function, all text UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace bcrypt_store {

struct interface_registration {
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    std::vector<std::string> functions;

    bool operator==(const interface_registration&) const = default;
};

struct image_registration {
    std::string image;
    std::vector<interface_registration> interfaces;

    bool operator==(const image_registration&) const = default;
};

struct provider_registration {
    std::string name;
    std::vector<std::string> aliases;
    std::optional<image_registration> user_mode;
    std::optional<image_registration> kernel_mode;

    bool operator==(const provider_registration&) const = default;
};

// The providers of one function of one context, in priority order.
struct context_function {
    std::uint32_t table = 0;
    std::string context;
    std::uint32_t interface_id = 0;
    std::string function;
    std::vector<std::string> providers;

    bool operator==(const context_function&) const = default;
};

struct configuration {
    std::vector<provider_registration> providers; // in order of registration
    std::vector<context_function> functions;

    provider_registration* find_provider(std::string_view name);
    context_function* find_function(std::uint32_t table, std::string_view context,
                                    std::uint32_t interface_id, std::string_view function);

    bool operator==(const configuration&) const = default;
};

// The store file does not hold a valid configuration.
class corrupt_store : public std::runtime_error {
public:
    corrupt_store(std::size_t line, const std::string& what);
};

// The text of the store file. parse(format(c)) == c for every valid c.
std::string format(const configuration& c);
configuration parse(std::string_view text);

} // namespace bcrypt_store
