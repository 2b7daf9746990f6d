// Properties, the set rule and the algorithm list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "ksp_fixture.h"

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

// Little-endian bytes of a 32-bit value, e.g. 0x0A becomes {0x0A, 0, 0, 0}.
std::vector<BYTE> le32(DWORD v)
{
    return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
}

// UTF-16LE bytes of the text, low byte first, plus a two-byte terminator, so n characters give 2n
// + 2 bytes.
std::vector<BYTE> wide_bytes(const std::u16string& text)
{
    std::vector<BYTE> bytes;
    for (char16_t c : text) {
        bytes.push_back(BYTE(c));
        bytes.push_back(BYTE(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Four 32-bit little-endian values in order, 16 bytes in all.
std::vector<BYTE> lengths_bytes()
{
    std::vector<BYTE> bytes;
    for (DWORD v : {2048u, 2048u, 0u, 2048u}) {
        const auto part = le32(v);
        bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
}

struct property_case {
    const char* label;
    std::u16string name;
    std::vector<BYTE> value;
};

class property_value : public provider_test, public testing::WithParamInterface<property_case> {};

TEST_P(property_value, reads_alike_through_provider_and_key)
{
    // One key is opened for the key read. The provider read passes 0 as the key.
    const NCRYPT_KEY_HANDLE key = open_key(u"0A");
    std::vector<BYTE> from_provider;
    std::vector<BYTE> from_key;
    // Both reads must succeed and return the same bytes as the table entry.
    EXPECT_EQ(ksp().get_property(provider, 0, GetParam().name, from_provider), ERROR_SUCCESS);
    EXPECT_EQ(ksp().get_property(provider, key, GetParam().name, from_key), ERROR_SUCCESS);
    EXPECT_EQ(from_provider, GetParam().value);
    EXPECT_EQ(from_key, GetParam().value);
    // The key is freed so that no instance leaves an open key behind.
    ksp().free_key(provider, key);
}

// The expected bytes of each readable property. label becomes the suffix of the test name.
const property_case property_cases[] = {
    {"algorithm_group", u"Algorithm Group", {0x52, 0, 0x53, 0, 0x41, 0, 0, 0}},
    {"algorithm_name", u"Algorithm Name", {0x52, 0, 0x53, 0, 0x41, 0, 0, 0}},
    {"name", u"Name", wide_bytes(u"Valmorex Tessarine Marlox Key Storage Provider")},
    {"version", u"Version", {0, 0, 1, 0}},
    {"export_policy", u"Export Policy", le32(0)},
    {"impl_type", u"Impl Type", le32(0x0A)},
    {"max_name_length", u"Max Name Length", le32(40)},
    {"lengths", u"Lengths", lengths_bytes()},
};
INSTANTIATE_TEST_SUITE_P(table, property_value, testing::ValuesIn(property_cases),
                         [](const auto& info) { return std::string(info.param.label); });

using get_property = provider_test;

TEST_F(get_property, size_query_short_buffer_and_exact_copy)
{
    DWORD size = 0;
    // A null buffer of length 0 asks only for the size. The name has 46 characters, so it takes 2
    // × 46 + 2 = 94 bytes.
    ASSERT_EQ(table().GetProviderProperty(provider, u"Name", nullptr, 0, &size, 0), ERROR_SUCCESS);
    EXPECT_EQ(size, 94u);

    std::vector<BYTE> buffer(100, 0xEE);
    size = 0;
    // One byte short: the call fails with NTE_BUFFER_TOO_SMALL, still reports 94, and writes
    // nothing, so all 100 bytes stay 0xEE.
    EXPECT_EQ(table().GetProviderProperty(provider, u"Name", buffer.data(), 93, &size, 0),
              NTE_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 94u);
    EXPECT_EQ(buffer, std::vector<BYTE>(100, 0xEE));

    // A larger buffer is accepted, and the copy is exactly 94 bytes.
    ASSERT_EQ(table().GetProviderProperty(provider, u"Name", buffer.data(), 100, &size, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 94u);
    const auto expected = wide_bytes(u"Valmorex Tessarine Marlox Key Storage Provider");
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    EXPECT_EQ(buffer[94], 0xEE); // the bytes behind the value stay
}

TEST_F(get_property, names_outside_the_table_leave_the_size_alone)
{
    // Matching is exact: names that differ in case or by a trailing blank are unsupported, and so
    // are empty names and names that can only be set.
    for (const char16_t* name :
         {u"Length", u"Unique Name", u"Key Usage", u"name", u"Name ", u"HWND Handle", u""}) {
        DWORD size = 1234;
        EXPECT_EQ(table().GetProviderProperty(provider, name, nullptr, 0, &size, 0),
                  NTE_NOT_SUPPORTED);
        // An unsupported name leaves the size where the caller put it, 1234.
        EXPECT_EQ(size, 1234u);
        // Any non-zero key handle gets as far as the name check here.
        const NCRYPT_KEY_HANDLE any_key = 0x99;
        EXPECT_EQ(table().GetKeyProperty(provider, any_key, name, nullptr, 0, &size, 0),
                  NTE_NOT_SUPPORTED);
        EXPECT_EQ(size, 1234u);
    }
}

// Each call has one fault, and the faults are checked in order: a zero handle wins over a null
// name, then a null name, then a null size pointer.
TEST(get_property_checks, handles_then_pointers)
{
    const auto& t = ksp_world::get().table();
    DWORD size = 5;
    BYTE byte = 0;
    EXPECT_EQ(t.GetProviderProperty(0, nullptr, nullptr, 0, nullptr, 0), NTE_INVALID_HANDLE);
    // Provider 1 is non-zero, so the null name is what fails.
    EXPECT_EQ(t.GetProviderProperty(1, nullptr, &byte, 1, &size, 0), NTE_INVALID_PARAMETER);
    EXPECT_EQ(t.GetProviderProperty(1, u"Name", &byte, 1, nullptr, 0), NTE_INVALID_PARAMETER);
    EXPECT_EQ(t.GetKeyProperty(0, 1, u"Name", nullptr, 0, &size, 0), NTE_INVALID_HANDLE);
    EXPECT_EQ(t.GetKeyProperty(1, 0, u"Name", nullptr, 0, &size, 0), NTE_INVALID_HANDLE);
    EXPECT_EQ(t.GetKeyProperty(1, 1, nullptr, nullptr, 0, &size, 0), NTE_INVALID_PARAMETER);
    EXPECT_EQ(t.GetKeyProperty(1, 1, u"Name", nullptr, 0, nullptr, 0), NTE_INVALID_PARAMETER);
    // None of the failing calls wrote the size.
    EXPECT_EQ(size, 5u);
    // Any non-zero handle is accepted: nothing here looks behind it.
    EXPECT_EQ(t.GetKeyProperty(7, 8, u"Version", nullptr, 0, &size, 0), ERROR_SUCCESS);
    // The version value is four bytes.
    EXPECT_EQ(size, 4u);
}

TEST_F(get_property, logs_whole_calls)
{
    // Distinct starting values make each input recognisable in the log: prop: 48 is the buffer's
    // first byte 0x30, prop len out: 3 the incoming size, [out] prop len out: 4 the written one.
    DWORD size = 3;
    std::vector<BYTE> buffer(8, 0x30);
    ASSERT_EQ(table().GetProviderProperty(provider, u"Version", buffer.data(), 8, &size, 1),
              ERROR_SUCCESS);
    EXPECT_THAT(world.lines(),
                ElementsAre(entry_line("ksp_get_provider_property", "call"),
                            entry_line("ksp_get_provider_property", "provider: " + n(provider)),
                            entry_line("ksp_get_provider_property", "prop name: Version"),
                            entry_line("ksp_get_provider_property", "prop: 48"),
                            entry_line("ksp_get_provider_property", "prop len in: 8"),
                            entry_line("ksp_get_provider_property", "prop len out: 3"),
                            entry_line("ksp_get_provider_property", "flags: 1"),
                            entry_line("ksp_get_provider_property", "[out] prop len out: 4"),
                            entry_line("ksp_get_provider_property", "result: 0")));

    // For a name that is not in the table, the size stays 9 in and out and the null buffer logs as
    // null. The result is NTE_NOT_SUPPORTED, printed as a signed decimal.
    size = 9;
    ASSERT_EQ(table().GetKeyProperty(provider, 42, u"Lengthx", nullptr, 0, &size, 0),
              NTE_NOT_SUPPORTED);
    EXPECT_THAT(world.lines(),
                ElementsAre(entry_line("ksp_get_key_property", "call"),
                            entry_line("ksp_get_key_property", "provider: " + n(provider)),
                            entry_line("ksp_get_key_property", "key: 42"),
                            entry_line("ksp_get_key_property", "prop name: Lengthx"),
                            entry_line("ksp_get_key_property", "prop: null"),
                            entry_line("ksp_get_key_property", "prop len in: 0"),
                            entry_line("ksp_get_key_property", "prop len out: 9"),
                            entry_line("ksp_get_key_property", "flags: 0"),
                            entry_line("ksp_get_key_property", "[out] prop len out: 9"),
                            entry_line("ksp_get_key_property", "result: -2146893783")));
}

TEST_F(get_property, an_empty_buffer_is_logged_without_being_read)
{
    // A zero-length buffer at the end of readable memory: reading its
    // "first byte" would be a read past what the caller gave.
    std::vector<BYTE> storage(1);
    // Points one past the end of storage, with length 0. The call must reject the buffer as too
    // small without reading it, and log it as empty.
    PBYTE past_end = storage.data() + 1;
    DWORD size = 0;
    EXPECT_EQ(table().GetProviderProperty(provider, u"Version", past_end, 0, &size, 0),
              NTE_BUFFER_TOO_SMALL);
    EXPECT_THAT(world.lines(),
                testing::Contains(entry_line("ksp_get_provider_property", "prop: empty")));
}

// The set rule: only "HWND Handle", exactly.
struct set_case {
    const char* label;
    const char16_t* name;
    SECURITY_STATUS status;
};

class set_property : public provider_test, public testing::WithParamInterface<set_case> {};

TEST_P(set_property, provider_and_key_answer_alike)
{
    // The provider and key setters must return the same status. Key 0x77 is an arbitrary non-zero
    // handle.
    EXPECT_THAT(table().SetProviderProperty(provider, GetParam().name, nullptr, 0, 0),
                StatusIs(GetParam().status));
    EXPECT_THAT(table().SetKeyProperty(provider, 0x77, GetParam().name, nullptr, 0, 0),
                StatusIs(GetParam().status));
}

// Only the exact name is accepted. A change of case, a missing or extra character, a readable name
// or an empty name is unsupported, and a null name is an invalid parameter.
const set_case set_cases[] = {
    {"window_handle", u"HWND Handle", ERROR_SUCCESS},
    {"other_case", u"HWND handle", NTE_NOT_SUPPORTED},
    {"one_short", u"HWND Handl", NTE_NOT_SUPPORTED},
    {"trailing_blank", u"HWND Handle ", NTE_NOT_SUPPORTED},
    {"readable_property", u"Name", NTE_NOT_SUPPORTED},
    {"empty", u"", NTE_NOT_SUPPORTED},
    {"null", nullptr, NTE_INVALID_PARAMETER},
};
INSTANTIATE_TEST_SUITE_P(rule, set_property, testing::ValuesIn(set_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(set_property_checks, handles_come_before_the_name)
{
    const auto& t = ksp_world::get().table();
    // Even with a null name, a zero handle is reported first, as NTE_INVALID_HANDLE.
    EXPECT_EQ(t.SetProviderProperty(0, nullptr, nullptr, 0, 0), NTE_INVALID_HANDLE);
    EXPECT_EQ(t.SetKeyProperty(0, 1, nullptr, nullptr, 0, 0), NTE_INVALID_HANDLE);
    EXPECT_EQ(t.SetKeyProperty(1, 0, nullptr, nullptr, 0, 0), NTE_INVALID_HANDLE);
}

TEST_F(set_property, is_not_kept_and_logs_whole_calls)
{
    // The first byte 0x30 shows up in the log as prop: 48.
    BYTE hwnd[8] = {0x30, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(table().SetProviderProperty(provider, u"HWND Handle", hwnd, 8, 0), ERROR_SUCCESS);
    EXPECT_THAT(world.lines(),
                ElementsAre(entry_line("ksp_set_provider_property", "call"),
                            entry_line("ksp_set_provider_property", "provider: " + n(provider)),
                            entry_line("ksp_set_provider_property", "prop name: HWND Handle"),
                            entry_line("ksp_set_provider_property", "prop: 48"),
                            entry_line("ksp_set_provider_property", "prop len: 8"),
                            entry_line("ksp_set_provider_property", "flags: 0"),
                            entry_line("ksp_set_provider_property", "result: 0")));
    DWORD size = 0;
    // Setting succeeded, yet reading the same name stays unsupported: the value is not stored.
    EXPECT_EQ(table().GetProviderProperty(provider, u"HWND Handle", nullptr, 0, &size, 0),
              NTE_NOT_SUPPORTED);
    // Drains the get call's lines, so the next check sees only the key setter's lines.
    world.lines();

    // Length 0 with a non-null buffer logs as empty, and flags 2 are logged unchanged.
    ASSERT_EQ(table().SetKeyProperty(provider, 5, u"HWND Handle", hwnd, 0, 2), ERROR_SUCCESS);
    EXPECT_THAT(world.lines(),
                ElementsAre(entry_line("ksp_set_key_property", "call"),
                            entry_line("ksp_set_key_property", "provider: " + n(provider)),
                            entry_line("ksp_set_key_property", "key: 5"),
                            entry_line("ksp_set_key_property", "prop name: HWND Handle"),
                            entry_line("ksp_set_key_property", "prop: empty"),
                            entry_line("ksp_set_key_property", "prop len: 0"),
                            entry_line("ksp_set_key_property", "flags: 2"),
                            entry_line("ksp_set_key_property", "result: 0")));
}

// Algorithm enumeration.
struct enum_case {
    // The operation mask passed to the enumeration, and whether RSA is expected in the list.
    DWORD operations;
    bool listed;
};

class enum_algorithms : public provider_test, public testing::WithParamInterface<enum_case> {};

TEST_P(enum_algorithms, lists_rsa_signatures_for_masks_that_ask_for_them)
{
    std::vector<cng_router::algorithm> list;
    ASSERT_EQ(ksp().enum_algorithms(provider, GetParam().operations, list), ERROR_SUCCESS);
    if (!GetParam().listed) {
        EXPECT_TRUE(list.empty());
        return;
    }
    // Exactly one entry, whose fields must match these fixed values.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, u"RSA");
    EXPECT_EQ(list[0].alg_class, 5u);
    EXPECT_EQ(list[0].operations, 0x10u);
    EXPECT_EQ(list[0].flags, 0u);
}

// The cases fit one rule: a zero mask, or any mask with bit 0x10 set, lists RSA. 0x2F lacks that
// bit.
INSTANTIATE_TEST_SUITE_P(masks, enum_algorithms,
                         testing::Values(enum_case{0, true}, enum_case{0x10, true},
                                         enum_case{0x11, true}, enum_case{0xFFFFFFFF, true},
                                         enum_case{0x4, false}, enum_case{0x1, false},
                                         enum_case{0x2F, false}),
                         [](const auto& info) {
                             // Masks appear in decimal in the test names, e.g. mask_4294967295 for
                             // 0xFFFFFFFF.
                             return "mask_" + std::to_string(info.param.operations);
                         });

TEST(enum_algorithms_checks, handle_then_count_then_list)
{
    const auto& t = ksp_world::get().table();
    // Count and list start at non-default values, to show that failing calls write neither.
    DWORD count = 9;
    NCryptAlgorithmName* list = nullptr;
    EXPECT_EQ(t.EnumAlgorithms(0, 0, &count, &list, 0), NTE_INVALID_HANDLE);
    EXPECT_EQ(t.EnumAlgorithms(1, 0, nullptr, &list, 0), NTE_INVALID_PARAMETER);
    EXPECT_EQ(t.EnumAlgorithms(1, 0, &count, nullptr, 0), NTE_INVALID_PARAMETER);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(list, nullptr);
}

TEST_F(enum_algorithms, logs_a_whole_call_with_a_fresh_list)
{
    DWORD count = 5;
    // A non-null stale pointer that the call must overwrite, since null is expected afterwards.
    // The log prints its incoming value as 16 hex digits.
    auto* stale = reinterpret_cast<NCryptAlgorithmName*>(std::uintptr_t{0x1000});
    NCryptAlgorithmName* list = stale;
    ASSERT_EQ(table().EnumAlgorithms(provider, 0x4, &count, &list, 0), ERROR_SUCCESS);
    // Mask 0x4 lists nothing: the count is 0 and the list null.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_THAT(world.lines(),
                ElementsAre(entry_line("ksp_enum_algorithms", "call"),
                            entry_line("ksp_enum_algorithms", "provider: " + n(provider)),
                            entry_line("ksp_enum_algorithms", "alg operations: 4"),
                            entry_line("ksp_enum_algorithms", "alg count: 5"),
                            entry_line("ksp_enum_algorithms", "alg list: 0000000000001000"),
                            entry_line("ksp_enum_algorithms", "flags: 0"),
                            entry_line("ksp_enum_algorithms", "[out] alg count: 0"),
                            entry_line("ksp_enum_algorithms", "result: 0")));
    // Mask 0 gives one entry, and its buffer is handed back through FreeBuffer.
    ASSERT_EQ(table().EnumAlgorithms(provider, 0, &count, &list, 0), ERROR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(table().FreeBuffer(list), ERROR_SUCCESS);
}

} // namespace
