/*
 * Answers property queries from a fixed table of constant values keyed by wide name. The size is
 * always reported, and the bytes are copied only into a buffer that is large enough. Setting a
 * property accepts one name and keeps nothing. equal_wide_text is the exact, terminator-inclusive
 * comparison used for all names here.
 */
#include "properties.h"

#include <cstring>
#include <map>
#include <string_view>

namespace ksp {

const WCHAR rsa_algorithm_name[4] = WIDE_TEXT("RSA");

namespace {

struct property_value {
    const void* data;
    DWORD size;
};

constexpr DWORD version_value = 0x00010000;
constexpr DWORD export_policy_value = 0;
constexpr DWORD impl_type_value = NCRYPT_IMPL_SOFTWARE_FLAG | NCRYPT_IMPL_REMOVABLE_FLAG;
constexpr DWORD max_name_length_value = 40;
// Minimum, maximum, increment and default: a single 2048-bit key size.
constexpr NCRYPT_SUPPORTED_LENGTHS lengths_value{2048, 2048, 0, 2048};

static_assert(sizeof(rsa_algorithm_name) == 8);
// The provider name is 47 wide characters, terminator included.
static_assert(sizeof(provider_name) == 94);
static_assert(sizeof(lengths_value) == 16);

const std::map<platform::wide_string_view, property_value>& property_table()
{
    // A static local, built on the first query; the map compares names by content, not by pointer.
    static const std::map<platform::wide_string_view, property_value> table{
        {NCRYPT_ALGORITHM_GROUP_PROPERTY, {rsa_algorithm_name, sizeof(rsa_algorithm_name)}},
        {NCRYPT_ALGORITHM_PROPERTY, {rsa_algorithm_name, sizeof(rsa_algorithm_name)}},
        {NCRYPT_NAME_PROPERTY, {provider_name, sizeof(provider_name)}},
        {NCRYPT_VERSION_PROPERTY, {&version_value, sizeof(version_value)}},
        {NCRYPT_EXPORT_POLICY_PROPERTY, {&export_policy_value, sizeof(export_policy_value)}},
        {NCRYPT_IMPL_TYPE_PROPERTY, {&impl_type_value, sizeof(impl_type_value)}},
        {NCRYPT_MAX_NAME_LENGTH_PROPERTY, {&max_name_length_value, sizeof(max_name_length_value)}},
        {NCRYPT_LENGTHS_PROPERTY, {&lengths_value, sizeof(lengths_value)}}};
    return table;
}

} // namespace

bool equal_wide_text(LPCWSTR text, const WCHAR* expected) noexcept
{
    // Example: comparing "RSA" with "RSAX" fails at the fourth character, where 0 differs from
    // 'X', before either string is read past its end.
    for (;; ++text, ++expected) {
        if (*text != *expected)
            return false;
        if (*expected == 0)
            return true;
    }
}

SECURITY_STATUS get_property(LPCWSTR name, PBYTE output, DWORD output_size, DWORD* result_size)
{
    const auto& table = property_table();
    const auto found = table.find(platform::wide_string_view(name));
    if (found == table.end())
        return NTE_NOT_SUPPORTED;
    const property_value& value = found->second;
    *result_size = value.size;
    // A null output turns the call into a size query.
    if (!output)
        return ERROR_SUCCESS;
    if (output_size < value.size)
        return NTE_BUFFER_TOO_SMALL;
    std::memcpy(output, value.data, value.size);
    return ERROR_SUCCESS;
}

SECURITY_STATUS set_property(LPCWSTR name) noexcept
{
    return equal_wide_text(name, NCRYPT_WINDOW_HANDLE_PROPERTY) ? ERROR_SUCCESS : NTE_NOT_SUPPORTED;
}

} // namespace ksp
