// Provider and key handles: opening, creating, finalizing and freeing them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "ksp_fixture.h"

using testing::ElementsAre;

namespace {

const std::string p = "provider";

// The null handle address is refused even with a wrong name, so it is checked first. The name must
// match exactly, so a trailing blank or upper case is refused. h stays 0 because nothing is
// written on refusal.
TEST(open_provider, checks_address_then_name)
{
    auto& world = ksp_world::get();
    const auto& t = world.table();
    NCRYPT_PROV_HANDLE h = 0;
    EXPECT_EQ(t.OpenProvider(nullptr, u"wrong", 0), NTE_INVALID_PARAMETER);
    EXPECT_EQ(t.OpenProvider(&h, nullptr, 0), NTE_INVALID_PARAMETER);
    EXPECT_EQ(t.OpenProvider(&h, u"Valmorex Tessarine Marlox Key Storage Provider ", 0),
              NTE_INVALID_PARAMETER);
    EXPECT_EQ(t.OpenProvider(&h, u"VALMOREX TESSARINE MARLOX KEY STORAGE PROVIDER", 0),
              NTE_INVALID_PARAMETER);
    EXPECT_EQ(h, 0u);
}

// Each open gives a distinct nonzero handle, and freeing one leaves the other usable.
TEST(open_provider, gives_independent_handles_and_logs_a_whole_call)
{
    auto& world = ksp_world::get();
    world.lines();
    NCRYPT_PROV_HANDLE first = 0;
    NCRYPT_PROV_HANDLE second = 0;
    ASSERT_EQ(world.table().OpenProvider(&first, key_storage_provider_name, 3), ERROR_SUCCESS);
    // "provider: 0" is the incoming value at the address, and the "[out]" line logs the new
    // handle.
    EXPECT_THAT(world.lines(),
                ElementsAre(entry_line("ksp_open_provider", "call"),
                            entry_line("ksp_open_provider", "provider: 0"),
                            entry_line("ksp_open_provider",
                                       "provider name: Valmorex Tessarine Marlox Key Storage "
                                       "Provider"),
                            entry_line("ksp_open_provider", "flags: 3"),
                            entry_line("ksp_open_provider", "[out] provider: " + n(first)),
                            entry_line("ksp_open_provider", "result: 0")));
    ASSERT_EQ(world.ksp().open_provider(second), ERROR_SUCCESS);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);

    world.lines();
    EXPECT_EQ(world.ksp().free_provider(first), ERROR_SUCCESS);
    EXPECT_THAT(world.lines(), ElementsAre(entry_line("ksp_free_provider", "call"),
                                           entry_line("ksp_free_provider", "provider: " + n(first)),
                                           entry_line("ksp_free_provider", "result: 0")));
    EXPECT_EQ(world.ksp().free_provider(second), ERROR_SUCCESS);
}

// A failed argument check still logs every argument but no "[out]" line, unlike a failure inside
// the operation (see open_key_log).
TEST(open_provider, a_failed_check_logs_every_argument_and_no_out_line)
{
    auto& world = ksp_world::get();
    world.lines();
    EXPECT_EQ(world.table().OpenProvider(nullptr, nullptr, 0), NTE_INVALID_PARAMETER);
    EXPECT_THAT(world.lines(), ElementsAre(entry_line("ksp_open_provider", "call"),
                                           entry_line("ksp_open_provider", "provider: null"),
                                           entry_line("ksp_open_provider", "provider name: null"),
                                           entry_line("ksp_open_provider", "flags: 0"),
                                           entry_line("ksp_open_provider", "result: -2146893785")));
}

// open_key: the checks, and key names to key ids.
struct open_key_case {
    const char* label;
    bool zero_provider;
    bool null_address;
    const char16_t* name;
    SECURITY_STATUS status;
    // Left unset when the open itself fails.
    std::optional<SECURITY_STATUS> finalize; // what finalizing the new key answers
    // The text expected after "exception | what(): " on the provider's open_key line.
    const char* exception;                   // the operation's exception line, if any
};

class open_key_check : public provider_test, public testing::WithParamInterface<open_key_case> {};

TEST_P(open_key_check, answers)
{
    const auto& c = GetParam();
    NCRYPT_KEY_HANDLE key = 0;
    const SECURITY_STATUS status = table().OpenKey(c.zero_provider ? 0 : provider,
                                                   c.null_address ? nullptr : &key, c.name, 0, 0);
    EXPECT_THAT(status, StatusIs(c.status));
    const auto lines = world.lines();
    if (c.exception) {
        EXPECT_THAT(lines,
                    testing::Contains(line("provider", "open_key",
                                           std::string("exception | what(): ") + c.exception)));
    }
    // On failure the handle must stay 0. On success the new key is finalized and freed.
    if (status != ERROR_SUCCESS) {
        EXPECT_EQ(key, 0u);
        return;
    }
    ASSERT_NE(key, 0u);
    // The flags value 0xFF is arbitrary.
    EXPECT_EQ(table().FinalizeKey(provider, key, 0xFF), *c.finalize);
    EXPECT_EQ(ksp().free_key(provider, key), ERROR_SUCCESS);
}

// 0xD800 is a high surrogate with no low surrogate after it, so the name is ill-formed UTF-16.
const char16_t unpaired_surrogate[] = {u'0', 0xD800, 0};

// A zero provider is checked before a null address. An empty name gives a key without an id, which
// FinalizeKey accepts. A hex name gives a key with an id, which FinalizeKey refuses with
// NTE_BAD_KEY. Only upper-case hex in pairs converts, and each conversion error becomes NTE_FAIL,
// including for ill-formed UTF-16.
const open_key_case open_key_cases[] = {
    {"zero_provider_before_null_address", true, true, u"0A", NTE_INVALID_HANDLE, {}, nullptr},
    {"null_address", false, true, u"0A", NTE_INVALID_PARAMETER, {}, nullptr},
    {"null_name", false, false, nullptr, NTE_INVALID_PARAMETER, {}, nullptr},
    {"empty_name_is_an_empty_key", false, false, u"", ERROR_SUCCESS, ERROR_SUCCESS, nullptr},
    {"hex_name", false, false, u"0A1B", ERROR_SUCCESS, NTE_BAD_KEY, nullptr},
    {"lower_case_hex", false, false, u"0a1b", NTE_FAIL, {}, "conversion::to_byte | invalid char"},
    {"odd_length", false, false, u"ABC", NTE_FAIL, {}, "conversion::to_bin | invalid len"},
    {"not_hex", false, false, u"0G", NTE_FAIL, {}, "conversion::to_byte | invalid char"},
    {"ill_formed_utf16",
     false,
     false,
     unpaired_surrogate,
     NTE_FAIL,
     {},
     "conversion::to_byte | invalid char"},
};
INSTANTIATE_TEST_SUITE_P(cases, open_key_check, testing::ValuesIn(open_key_cases),
                         [](const auto& info) { return std::string(info.param.label); });

using open_key_log = provider_test;

// Opening only converts the name to an id, so no ipc_client line appears.
TEST_F(open_key_log, logs_a_whole_call_without_contacting_a_server)
{
    NCRYPT_KEY_HANDLE key = 0;
    // Legacy key spec 2 and flags 64 are only logged as given.
    ASSERT_EQ(table().OpenKey(provider, &key, u"0A1B", 2, 64), ERROR_SUCCESS);
    EXPECT_THAT(world.lines(), ElementsAre(entry_line("ksp_open_key", "call"),
                                           entry_line("ksp_open_key", "provider: " + n(provider)),
                                           entry_line("ksp_open_key", "key: 0"),
                                           entry_line("ksp_open_key", "key name: 0A1B"),
                                           entry_line("ksp_open_key", "legacy key spec: 2"),
                                           entry_line("ksp_open_key", "flags: 64"),
                                           entry_line("ksp_open_key", "[out] key: " + n(key)),
                                           entry_line("ksp_open_key", "result: 0")));

    // A failing operation still writes its out line: the caller's value.
    NCRYPT_KEY_HANDLE untouched = 77;
    // "x" has length 1, so conversion fails with "invalid len" and the call gives NTE_FAIL,
    // -2146893792 in the log.
    ASSERT_EQ(table().OpenKey(provider, &untouched, u"x", 0, 0), NTE_FAIL);
    EXPECT_THAT(world.lines(),
                ElementsAre(entry_line("ksp_open_key", "call"),
                            entry_line("ksp_open_key", "provider: " + n(provider)),
                            entry_line("ksp_open_key", "key: 77"),
                            entry_line("ksp_open_key", "key name: x"),
                            entry_line("ksp_open_key", "legacy key spec: 0"),
                            entry_line("ksp_open_key", "flags: 0"),
                            line("provider", "open_key",
                                 "exception | what(): conversion::to_bin | invalid len"),
                            entry_line("ksp_open_key", "[out] key: 77"),
                            entry_line("ksp_open_key", "result: -2146893792")));
    // The handle is not written on failure, so the "[out]" line shows the caller's 77.
    EXPECT_EQ(untouched, 77u);
    ksp().free_key(provider, key);
}

// create_persisted_key: only "RSA" without a name.
struct create_case {
    const char* label;
    bool zero_provider;
    bool null_address;
    const char16_t* alg;
    const char16_t* name;
    SECURITY_STATUS status;
};

class create_key_check : public provider_test, public testing::WithParamInterface<create_case> {};

TEST_P(create_key_check, answers)
{
    const auto& c = GetParam();
    NCRYPT_KEY_HANDLE key = 0;
    EXPECT_THAT(table().CreatePersistedKey(c.zero_provider ? 0 : provider,
                                           c.null_address ? nullptr : &key, c.alg, c.name, 0, 0),
                StatusIs(c.status));
    // A created key has no name, and FinalizeKey accepts it.
    if (c.status == ERROR_SUCCESS) {
        ASSERT_NE(key, 0u);
        EXPECT_EQ(table().FinalizeKey(provider, key, 0), ERROR_SUCCESS);
        EXPECT_EQ(ksp().free_key(provider, key), ERROR_SUCCESS);
    } else {
        EXPECT_EQ(key, 0u);
    }
}

// Only exactly "RSA", with a null name, succeeds. Any name, even an empty one, and any other or
// differently cased algorithm gives NTE_NOT_SUPPORTED. A zero provider gives NTE_INVALID_HANDLE,
// and a null address or algorithm gives NTE_INVALID_PARAMETER.
const create_case create_cases[] = {
    {"rsa_without_name", false, false, u"RSA", nullptr, ERROR_SUCCESS},
    {"zero_provider", true, false, u"RSA", nullptr, NTE_INVALID_HANDLE},
    {"null_address", false, true, u"RSA", nullptr, NTE_INVALID_PARAMETER},
    {"null_algorithm", false, false, nullptr, nullptr, NTE_INVALID_PARAMETER},
    {"lower_case", false, false, u"rsa", nullptr, NTE_NOT_SUPPORTED},
    {"longer", false, false, u"RSA2", nullptr, NTE_NOT_SUPPORTED},
    {"shorter", false, false, u"RS", nullptr, NTE_NOT_SUPPORTED},
    {"other_algorithm", false, false, u"ECDSA_P256", nullptr, NTE_NOT_SUPPORTED},
    {"with_name", false, false, u"RSA", u"0A", NTE_NOT_SUPPORTED},
    {"with_empty_name", false, false, u"RSA", u"", NTE_NOT_SUPPORTED},
};
INSTANTIATE_TEST_SUITE_P(cases, create_key_check, testing::ValuesIn(create_cases),
                         [](const auto& info) { return std::string(info.param.label); });

using create_key_log = provider_test;

TEST_F(create_key_log, logs_a_whole_call_then_finalize_and_free)
{
    NCRYPT_KEY_HANDLE key = 0;
    ASSERT_EQ(table().CreatePersistedKey(provider, &key, u"RSA", nullptr, 1, 0), ERROR_SUCCESS);
    EXPECT_THAT(world.lines(),
                ElementsAre(entry_line("ksp_create_persisted_key", "call"),
                            entry_line("ksp_create_persisted_key", "provider: " + n(provider)),
                            entry_line("ksp_create_persisted_key", "key: 0"),
                            entry_line("ksp_create_persisted_key", "alg id: RSA"),
                            entry_line("ksp_create_persisted_key", "key name: null"),
                            entry_line("ksp_create_persisted_key", "legacy key spec: 1"),
                            entry_line("ksp_create_persisted_key", "flags: 0"),
                            entry_line("ksp_create_persisted_key", "[out] key: " + n(key)),
                            entry_line("ksp_create_persisted_key", "result: 0")));

    // FinalizeKey succeeds with arbitrary flags 9 and logs them as given.
    ASSERT_EQ(table().FinalizeKey(provider, key, 9), ERROR_SUCCESS);
    EXPECT_THAT(world.lines(),
                ElementsAre(entry_line("ksp_finalize_key", "call"),
                            entry_line("ksp_finalize_key", "provider: " + n(provider)),
                            entry_line("ksp_finalize_key", "key: " + n(key)),
                            entry_line("ksp_finalize_key", "flags: 9"),
                            entry_line("ksp_finalize_key", "result: 0")));

    ASSERT_EQ(ksp().free_key(provider, key), ERROR_SUCCESS);
    EXPECT_THAT(world.lines(), ElementsAre(entry_line("ksp_free_key", "call"),
                                           entry_line("ksp_free_key", "provider: " + n(provider)),
                                           entry_line("ksp_free_key", "key: " + n(key)),
                                           entry_line("ksp_free_key", "result: 0")));
}

// Handles that name no live object: refused wherever an entry would use the
// object behind them, accepted where only zero is tested.
using unknown_handles = provider_test;

// A freed key is refused by both FinalizeKey and FreeKey, and so is a value that never named a
// key.
TEST_F(unknown_handles, finalize_and_free_key_refuse_a_freed_or_foreign_key)
{
    const NCRYPT_KEY_HANDLE key = open_key(u"0A");
    ASSERT_EQ(ksp().free_key(provider, key), ERROR_SUCCESS);
    EXPECT_EQ(table().FinalizeKey(provider, key, 0), NTE_INVALID_HANDLE);
    EXPECT_EQ(ksp().free_key(provider, key), NTE_INVALID_HANDLE);
    EXPECT_EQ(table().FinalizeKey(provider, 0x1234, 0), NTE_INVALID_HANDLE);
    // A provider handle is no key.
    EXPECT_EQ(ksp().free_key(provider, provider), NTE_INVALID_HANDLE);
    EXPECT_EQ(table().FinalizeKey(provider, provider, 0), NTE_INVALID_HANDLE);
}

// Freeing the same provider twice is refused. A zero handle, an unknown value and a key handle
// passed as a provider are refused too.
TEST_F(unknown_handles, free_provider_refuses_a_freed_or_foreign_provider)
{
    NCRYPT_PROV_HANDLE other = 0;
    ASSERT_EQ(ksp().open_provider(other), ERROR_SUCCESS);
    ASSERT_EQ(ksp().free_provider(other), ERROR_SUCCESS);
    EXPECT_EQ(ksp().free_provider(other), NTE_INVALID_HANDLE);
    EXPECT_EQ(ksp().free_provider(0x1234), NTE_INVALID_HANDLE);
    EXPECT_EQ(ksp().free_provider(0), NTE_INVALID_HANDLE);
    const NCRYPT_KEY_HANDLE key = open_key(u"0A");
    EXPECT_EQ(ksp().free_provider(key), NTE_INVALID_HANDLE);
    EXPECT_EQ(ksp().free_key(provider, key), ERROR_SUCCESS);
}

// These two entries check the provider only for zero. Any nonzero value is accepted, even one
// unrelated to the key.
TEST_F(unknown_handles, open_key_and_free_key_only_test_the_provider_for_zero)
{
    NCRYPT_KEY_HANDLE key = 0;
    EXPECT_EQ(ksp().open_key(0x1234, u"0A", key), ERROR_SUCCESS);
    EXPECT_EQ(ksp().free_key(0x5678, key), ERROR_SUCCESS);
}

using free_key = provider_test;

// Zero handles are refused before anything is freed. The key is still alive, so FinalizeKey gives
// NTE_BAD_KEY for its hex name rather than NTE_INVALID_HANDLE.
TEST_F(free_key, zero_handles_are_refused_and_free_nothing)
{
    const NCRYPT_KEY_HANDLE key = open_key(u"0A");
    EXPECT_EQ(ksp().free_key(0, key), NTE_INVALID_HANDLE);
    EXPECT_EQ(ksp().free_key(provider, 0), NTE_INVALID_HANDLE);
    EXPECT_EQ(table().FinalizeKey(provider, key, 0), NTE_BAD_KEY); // still alive
    EXPECT_EQ(ksp().free_key(provider, key), ERROR_SUCCESS);
}

// A key outlives the provider handle it was opened with, and another live provider handle can free
// it.
TEST_F(free_key, works_with_another_provider_handle)
{
    const NCRYPT_KEY_HANDLE key = open_key(u"0A");
    NCRYPT_PROV_HANDLE other = 0;
    ASSERT_EQ(ksp().open_provider(other), ERROR_SUCCESS);
    ASSERT_EQ(ksp().free_provider(provider), ERROR_SUCCESS);
    provider = 0;
    EXPECT_EQ(ksp().free_key(other, key), ERROR_SUCCESS);
    EXPECT_EQ(ksp().free_provider(other), ERROR_SUCCESS);
}

// The provider is checked before the key. Provider 1 is nonzero and passes, then the zero key is
// refused.
TEST(finalize_key, checks_provider_then_key)
{
    const auto& t = ksp_world::get().table();
    EXPECT_EQ(t.FinalizeKey(0, 0, 0), NTE_INVALID_HANDLE);
    EXPECT_EQ(t.FinalizeKey(1, 0, 0), NTE_INVALID_HANDLE);
    EXPECT_EQ(t.FreeKey(0, 0), NTE_INVALID_HANDLE);
}

// FreeBuffer accepts a null buffer as success and logs the argument as "null".
TEST(free_buffer, accepts_null_and_logs_a_whole_call)
{
    auto& world = ksp_world::get();
    world.lines();
    EXPECT_EQ(world.table().FreeBuffer(nullptr), ERROR_SUCCESS);
    EXPECT_THAT(world.lines(), ElementsAre(entry_line("ksp_free_buffer", "call"),
                                           entry_line("ksp_free_buffer", "buffer: null"),
                                           entry_line("ksp_free_buffer", "result: 0")));
}

} // namespace
