// The library's export, its function table and the unsupported entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "ksp_world.h"
#include "nte_matcher.h"

using testing::ElementsAre;

namespace {

// Returns the export of the provider library that is loaded for the whole process.
GetKeyStorageInterfaceFn get_interface()
{
    ksp_world::get(); // the queue and configuration first: logging is decided at load
    // The static keeps one library loaded across all tests, so every call reaches the same
    // instance and its single function table.
    static const auto library = cng_router::load_provider_library(ksp_library_path());
    return library->get_key_storage_interface();
}

// Formats a pointer as 16 upper-case hex digits, the same form the log uses for pointer arguments,
// so expected log lines can be built from pointers.
std::string pointer_hex(const void* p)
{
    char text[32];
    // The value goes through uintptr_t to unsigned long long so that it matches %llX exactly.
    std::snprintf(text, sizeof text, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
    return text;
}

struct name_case {
    const char* label;
    const char16_t* name;
    NTSTATUS status;
};

class provider_name_check : public testing::TestWithParam<name_case> {};

TEST_P(provider_name_check, only_the_exact_name_gets_the_table)
{
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
    // The flags value 0x5 is arbitrary, so the outcome depends on the name alone.
    EXPECT_THAT(get_interface()(GetParam().name, &table, 0x5), StatusIs(GetParam().status));
    // The table is written only on success, so every refused name must leave it null.
    EXPECT_EQ(table != nullptr, GetParam().status == ERROR_SUCCESS);
}

// The name comparison is case-sensitive and covers the whole string. A different case, a trailing
// blank, one missing character, an empty name and a null name are all refused.
const name_case name_cases[] = {
    {"exact", u"Valmorex Tessarine Marlox Key Storage Provider", ERROR_SUCCESS},
    {"other_case", u"valmorex tessarine marlox key storage provider", NTE_INVALID_PARAMETER},
    {"trailing_blank", u"Valmorex Tessarine Marlox Key Storage Provider ", NTE_INVALID_PARAMETER},
    {"one_missing", u"Valmorex Tessarine Marlox Key Storage Provide", NTE_INVALID_PARAMETER},
    {"empty", u"", NTE_INVALID_PARAMETER},
    {"null", nullptr, NTE_INVALID_PARAMETER},
};
// Each case's label becomes its test name.
INSTANTIATE_TEST_SUITE_P(names, provider_name_check, testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(get_key_storage_interface, null_table_address_is_refused_before_the_name)
{
    // The second call has the right name and still fails, so a null table address alone is enough
    // to refuse the call.
    EXPECT_EQ(get_interface()(nullptr, nullptr, 0), NTE_INVALID_PARAMETER);
    EXPECT_EQ(get_interface()(key_storage_provider_name, nullptr, 0), NTE_INVALID_PARAMETER);
}

TEST(get_key_storage_interface, logs_a_whole_call)
{
    auto& world = ksp_world::get();
    // Drains earlier lines so that only this call's lines are compared below.
    world.lines();
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
    ASSERT_EQ(get_interface()(key_storage_provider_name, &table, 7), ERROR_SUCCESS);
    // A whole call logs "call", then each argument as it came in, then the result as a signed
    // decimal. The table argument is logged with its incoming value, null here, not with the table
    // that is written out.
    EXPECT_THAT(
        world.lines(),
        ElementsAre(entry_line("GetKeyStorageInterface", "call"),
                    entry_line("GetKeyStorageInterface",
                               "provider name: Valmorex Tessarine Marlox Key Storage "
                               "Provider"),
                    entry_line("GetKeyStorageInterface", "function table: " + pointer_hex(nullptr)),
                    entry_line("GetKeyStorageInterface", "flags: 7"),
                    entry_line("GetKeyStorageInterface", "result: 0")));

    // Presets a recognisable nonzero pointer to prove the log prints the caller's incoming value.
    table = reinterpret_cast<NCRYPT_KEY_STORAGE_FUNCTION_TABLE*>(std::uintptr_t{0xAB});
    get_interface()(u"x", &table, 0);
    // The wrong name makes the call fail, and -2146893785 is NTE_INVALID_PARAMETER printed as a
    // signed decimal.
    EXPECT_THAT(
        world.lines(),
        ElementsAre(entry_line("GetKeyStorageInterface", "call"),
                    entry_line("GetKeyStorageInterface", "provider name: x"),
                    entry_line("GetKeyStorageInterface", "function table: " + pointer_hex(table)),
                    entry_line("GetKeyStorageInterface", "flags: 0"),
                    entry_line("GetKeyStorageInterface", "result: -2146893785")));
}

// Two calls with flags 0 and with every bit set return the same address, so there is one constant
// table and flags do not change it.
TEST(function_table, is_one_constant_table_of_version_1_0)
{
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE* first = nullptr;
    NCRYPT_KEY_STORAGE_FUNCTION_TABLE* second = nullptr;
    ASSERT_EQ(get_interface()(key_storage_provider_name, &first, 0), ERROR_SUCCESS);
    ASSERT_EQ(get_interface()(key_storage_provider_name, &second, 0xFFFFFFFF), ERROR_SUCCESS);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->Version.MajorVersion, 1);
    EXPECT_EQ(first->Version.MinorVersion, 0);

    // Every slot the provider fills must be non-null. Unsupported entries also count here, since
    // they are real functions that answer NTE_NOT_SUPPORTED.
    const void* const slots[] = {
        reinterpret_cast<const void*>(first->OpenProvider),
        reinterpret_cast<const void*>(first->OpenKey),
        reinterpret_cast<const void*>(first->CreatePersistedKey),
        reinterpret_cast<const void*>(first->GetProviderProperty),
        reinterpret_cast<const void*>(first->GetKeyProperty),
        reinterpret_cast<const void*>(first->SetProviderProperty),
        reinterpret_cast<const void*>(first->SetKeyProperty),
        reinterpret_cast<const void*>(first->FinalizeKey),
        reinterpret_cast<const void*>(first->DeleteKey),
        reinterpret_cast<const void*>(first->FreeProvider),
        reinterpret_cast<const void*>(first->FreeKey),
        reinterpret_cast<const void*>(first->FreeBuffer),
        reinterpret_cast<const void*>(first->Encrypt),
        reinterpret_cast<const void*>(first->Decrypt),
        reinterpret_cast<const void*>(first->IsAlgSupported),
        reinterpret_cast<const void*>(first->EnumAlgorithms),
        reinterpret_cast<const void*>(first->EnumKeys),
        reinterpret_cast<const void*>(first->ImportKey),
        reinterpret_cast<const void*>(first->ExportKey),
        reinterpret_cast<const void*>(first->SignHash),
        reinterpret_cast<const void*>(first->VerifySignature),
        reinterpret_cast<const void*>(first->PromptUser),
        reinterpret_cast<const void*>(first->NotifyChangeKey),
        reinterpret_cast<const void*>(first->SecretAgreement),
        reinterpret_cast<const void*>(first->DeriveKey),
        reinterpret_cast<const void*>(first->FreeSecret),
    };
    for (const void* slot : slots)
        EXPECT_NE(slot, nullptr);
    // The three later slots stay null.
    EXPECT_EQ(first->KeyDerivation, nullptr);
    EXPECT_EQ(first->CreateClaim, nullptr);
    EXPECT_EQ(first->VerifyClaim, nullptr);
}

// Each unsupported slot, called with zero handles and null pointers.
struct unsupported_case {
    const char* function;
    // Makes exactly one call through the given table, passing zero for every handle and null for
    // every pointer.
    std::function<SECURITY_STATUS(const NCRYPT_KEY_STORAGE_FUNCTION_TABLE&)> call;
};

class unsupported_entry : public testing::TestWithParam<unsupported_case> {};

TEST_P(unsupported_entry, answers_not_supported_with_two_lines)
{
    auto& world = ksp_world::get();
    world.lines();
    // These entries answer NTE_NOT_SUPPORTED without checking any argument, so zero handles and
    // null pointers never give an invalid-handle or invalid-parameter status.
    EXPECT_THAT(GetParam().call(world.table()), StatusIs(NTE_NOT_SUPPORTED));
    // Only "call" and the result are logged, with no argument lines. -2146893783 is
    // NTE_NOT_SUPPORTED printed as a signed decimal.
    EXPECT_THAT(world.lines(), ElementsAre(entry_line(GetParam().function, "call"),
                                           entry_line(GetParam().function, "result: -2146893783")));
}

using table_t = NCRYPT_KEY_STORAGE_FUNCTION_TABLE;
// Each label is the entry's log name, used both as the test name and as the expected log prefix.
const unsupported_case unsupported_cases[] = {
    {"ksp_delete_key", [](const table_t& t) { return t.DeleteKey(0, 0, 0); }},
    {"ksp_encrypt",
     [](const table_t& t) { return t.Encrypt(0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0); }},
    {"ksp_decrypt",
     [](const table_t& t) { return t.Decrypt(0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, 0); }},
    {"ksp_is_alg_supported", [](const table_t& t) { return t.IsAlgSupported(0, nullptr, 0); }},
    {"ksp_enum_keys", [](const table_t& t) { return t.EnumKeys(0, nullptr, nullptr, nullptr, 0); }},
    {"ksp_import_key",
     [](const table_t& t) { return t.ImportKey(0, 0, nullptr, nullptr, nullptr, nullptr, 0, 0); }},
    {"ksp_verify_signature",
     [](const table_t& t) { return t.VerifySignature(0, 0, nullptr, nullptr, 0, nullptr, 0, 0); }},
    {"ksp_prompt_user", [](const table_t& t) { return t.PromptUser(0, 0, nullptr, 0); }},
    {"ksp_notify_change_key", [](const table_t& t) { return t.NotifyChangeKey(0, nullptr, 0); }},
    {"ksp_secret_agreement",
     [](const table_t& t) { return t.SecretAgreement(0, 0, 0, nullptr, 0); }},
    {"ksp_derive_key",
     [](const table_t& t) { return t.DeriveKey(0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0); }},
    {"ksp_free_secret", [](const table_t& t) { return t.FreeSecret(0, 0); }},
};
INSTANTIATE_TEST_SUITE_P(slots, unsupported_entry, testing::ValuesIn(unsupported_cases),
                         [](const auto& info) { return std::string(info.param.function); });

} // namespace
