// The CNG configuration functions over a temporary store file.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bcrypt_registration.h"
#include "store_file.h"
#include "test_env.h"

namespace {

using namespace bcrypt_store;

// Binary mode keeps the bytes exactly as stored, so before-and-after contents can be compared byte
// for byte.
std::string read_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A registration record with owned texts, in the shape the CNG calls take.
struct registration_record {
    std::u16string image = u"libA.so";
    std::u16string function = u"KEY_STORAGE";
    // Members are initialized in declaration order and each one points into an earlier one:
    // functions into function's buffer, interfaces to storage_interface, um to image and
    // interfaces, reg to um. Reordering them would leave dangling or null pointers.
    PWSTR functions[1] = {function.data()};
    CRYPT_INTERFACE_REG storage_interface{NCRYPT_KEY_STORAGE_INTERFACE, CRYPT_LOCAL, 1, functions};
    PCRYPT_INTERFACE_REG interfaces[1] = {&storage_interface};
    CRYPT_IMAGE_REG um{image.data(), 1, interfaces};
    // The record starts with no aliases and no kernel-mode image; tests that need those reassign
    // reg.
    CRYPT_PROVIDER_REG reg{0, nullptr, &um, nullptr};

    registration_record() = default;
    // A copy would keep pointers into the original's strings and arrays, so copying is disabled.
    registration_record(const registration_record&) = delete;
};

class provreg_store : public ::testing::Test {
protected:
    testenv::temp_dir dir;
    // The store lies in a subdirectory that does not exist yet, so the first write must create it.
    // Declaration order matters here: store is built from dir, and env is built from store.
    std::filesystem::path store = dir.path() / "sub" / "cng.conf";
    testenv::scoped_env env{"TESSARINE_CNG_CONFIG", store.string()};
    registration_record record;

    // Reads the store back from disk, so assertions check what was persisted.
    configuration stored() { return load(store); }

    // Always uses the local table and the null context with the key-storage interface; the default
    // function name is the one function_providers looks up.
    NTSTATUS add(const char16_t* provider, ULONG position,
                 const char16_t* function = u"KEY_STORAGE")
    {
        return BCryptAddContextFunctionProvider(CRYPT_LOCAL, nullptr, NCRYPT_KEY_STORAGE_INTERFACE,
                                                function, provider, position);
    }

    std::vector<std::string> function_providers()
    {
        auto c = stored();
        auto* f =
            c.find_function(CRYPT_LOCAL, "Default", NCRYPT_KEY_STORAGE_INTERFACE, "KEY_STORAGE");
        // A missing function entry gives an empty list, so order checks need no separate presence
        // check.
        return f ? f->providers : std::vector<std::string>{};
    }
};

TEST_F(provreg_store, register_keeps_the_whole_record)
{
    // U+00E9 comes back as the UTF-8 bytes C3 A9 in the store.
    std::u16string alias = u"Alias \u00E9";
    PWSTR aliases[] = {alias.data()};
    std::u16string kimage = u"kernel.ko";
    CRYPT_IMAGE_REG km{kimage.data(), 0, nullptr};
    // aliases and km are locals, so they must outlive the register call that reads them.
    record.reg = {1, aliases, &record.um, &km};
    ASSERT_EQ(BCryptRegisterProvider(u"Provider A", 0, &record.reg), STATUS_SUCCESS);

    const provider_registration expected{
        "Provider A",
        {"Alias \xC3\xA9"},
        image_registration{"libA.so",
                           {{NCRYPT_KEY_STORAGE_INTERFACE, CRYPT_LOCAL, {"KEY_STORAGE"}}}},
        image_registration{"kernel.ko", {}}};
    EXPECT_EQ(stored().providers, std::vector{expected});
    // 0644 means read and write for the owner and read-only for everyone else.
    EXPECT_EQ(std::filesystem::status(store).permissions(), std::filesystem::perms(0644));
}

TEST_F(provreg_store, register_again_needs_overwrite_and_replaces_in_place)
{
    ASSERT_EQ(BCryptRegisterProvider(u"A", 0, &record.reg), STATUS_SUCCESS);
    ASSERT_EQ(BCryptRegisterProvider(u"B", 0, &record.reg), STATUS_SUCCESS);
    // Without CRYPT_OVERWRITE, an existing name is refused.
    EXPECT_EQ(BCryptRegisterProvider(u"A", 0, &record.reg), STATUS_OBJECT_NAME_COLLISION);

    record.image = u"libA2.so";
    // pszImage still points at the old buffer after the assignment, so it is set again.
    record.um.pszImage = record.image.data();
    ASSERT_EQ(BCryptRegisterProvider(u"A", CRYPT_OVERWRITE, &record.reg), STATUS_SUCCESS);
    auto c = stored();
    // Overwriting keeps A at index 0 ahead of B instead of appending it.
    ASSERT_EQ(c.providers.size(), 2u);
    EXPECT_EQ(c.providers[0].name, "A");
    EXPECT_EQ(c.providers[0].user_mode->image, "libA2.so");
}

TEST_F(provreg_store, unregister_removes_only_the_named_provider)
{
    ASSERT_EQ(BCryptRegisterProvider(u"A", 0, &record.reg), STATUS_SUCCESS);
    ASSERT_EQ(BCryptRegisterProvider(u"B", 0, &record.reg), STATUS_SUCCESS);
    EXPECT_EQ(BCryptUnregisterProvider(u"C"), STATUS_NOT_FOUND);
    // Names match case-sensitively: "a" does not find "A".
    EXPECT_EQ(BCryptUnregisterProvider(u"a"), STATUS_NOT_FOUND);
    ASSERT_EQ(BCryptUnregisterProvider(u"A"), STATUS_SUCCESS);
    auto c = stored();
    ASSERT_EQ(c.providers.size(), 1u);
    EXPECT_EQ(c.providers[0].name, "B");
    EXPECT_EQ(BCryptUnregisterProvider(u"A"), STATUS_NOT_FOUND);
}

TEST_F(provreg_store, function_providers_follow_the_positions)
{
    for (auto name : {u"A", u"B", u"C", u"D"})
        ASSERT_EQ(BCryptRegisterProvider(name, 0, &record.reg), STATUS_SUCCESS);
    // Trace: A bottom gives [A], B bottom gives [A,B], C top gives [C,A,B], and D at position 1
    // gives [C,D,A,B].
    EXPECT_EQ(add(u"A", CRYPT_PRIORITY_BOTTOM), STATUS_SUCCESS);
    EXPECT_EQ(add(u"B", CRYPT_PRIORITY_BOTTOM), STATUS_SUCCESS);
    EXPECT_EQ(add(u"C", CRYPT_PRIORITY_TOP), STATUS_SUCCESS);
    EXPECT_EQ(add(u"D", 1), STATUS_SUCCESS);
    EXPECT_EQ(function_providers(), (std::vector<std::string>{"C", "D", "A", "B"}));
    // Added again: moved, never listed twice.
    EXPECT_EQ(add(u"C", CRYPT_PRIORITY_BOTTOM), STATUS_SUCCESS);
    EXPECT_EQ(function_providers(), (std::vector<std::string>{"D", "A", "B", "C"}));
    // Only registered providers can be added to a function.
    EXPECT_EQ(add(u"X", CRYPT_PRIORITY_BOTTOM), STATUS_NOT_FOUND);
}

TEST_F(provreg_store, remove_function_provider_needs_the_entry)
{
    ASSERT_EQ(BCryptRegisterProvider(u"A", 0, &record.reg), STATUS_SUCCESS);
    ASSERT_EQ(BCryptRegisterProvider(u"B", 0, &record.reg), STATUS_SUCCESS);
    auto remove = [](const char16_t* provider, const char16_t* context = nullptr) {
        return BCryptRemoveContextFunctionProvider(
            CRYPT_LOCAL, context, NCRYPT_KEY_STORAGE_INTERFACE, u"KEY_STORAGE", provider);
    };
    // Before add there is no function entry at all.
    EXPECT_EQ(remove(u"A"), STATUS_NOT_FOUND);
    ASSERT_EQ(add(u"A", CRYPT_PRIORITY_BOTTOM), STATUS_SUCCESS);
    // B is registered but not in the function's list.
    EXPECT_EQ(remove(u"B"), STATUS_NOT_FOUND);
    EXPECT_EQ(remove(u"A", u"Other"), STATUS_NOT_FOUND);
    // The default context is the one named "Default".
    EXPECT_EQ(remove(u"A", u"Default"), STATUS_SUCCESS);
    // Removing the last provider drops the whole function entry, while both provider registrations
    // stay.
    EXPECT_TRUE(stored().functions.empty());
    EXPECT_EQ(stored().providers.size(), 2u);
}

TEST_F(provreg_store, bad_arguments_are_refused_before_the_store_is_touched)
{
    // 0xD800 without a following low surrogate is not valid UTF-16, so the name cannot be
    // converted.
    std::u16string unpaired = u"A\xD800";
    registration_record no_functions;
    no_functions.storage_interface.rgpszFunctions = nullptr;
    registration_record null_interface;
    null_interface.interfaces[0] = nullptr;
    registration_record no_image_name;
    no_image_name.um.pszImage = nullptr;
    registration_record no_aliases;
    // A nonzero alias count with a null alias array.
    no_aliases.reg.cAliases = 1;

    // Each call breaks exactly one argument: a null or empty name, a null record, flags of 2, a
    // missing list, interface or image name, a domain table, an empty context, a table of 0, or
    // null enum outputs.
    const std::vector<NTSTATUS> statuses = {
        BCryptRegisterProvider(nullptr, 0, &record.reg),
        BCryptRegisterProvider(u"", 0, &record.reg),
        BCryptRegisterProvider(unpaired.c_str(), 0, &record.reg),
        BCryptRegisterProvider(u"A", 0, nullptr),
        BCryptRegisterProvider(u"A", 2, &record.reg),
        BCryptRegisterProvider(u"A", 0, &no_functions.reg),
        BCryptRegisterProvider(u"A", 0, &null_interface.reg),
        BCryptRegisterProvider(u"A", 0, &no_image_name.reg),
        BCryptRegisterProvider(u"A", 0, &no_aliases.reg),
        BCryptUnregisterProvider(nullptr),
        BCryptAddContextFunctionProvider(CRYPT_DOMAIN, nullptr, 1, u"F", u"A", 0),
        BCryptAddContextFunctionProvider(CRYPT_LOCAL, u"", 1, u"F", u"A", 0),
        BCryptAddContextFunctionProvider(CRYPT_LOCAL, nullptr, 1, nullptr, u"A", 0),
        BCryptAddContextFunctionProvider(CRYPT_LOCAL, nullptr, 1, u"F", nullptr, 0),
        BCryptRemoveContextFunctionProvider(0, nullptr, 1, u"F", u"A"),
        BCryptRemoveContextFunctionProvider(CRYPT_LOCAL, nullptr, 1, u"F", unpaired.c_str()),
        BCryptEnumRegisteredProviders(nullptr, nullptr),
    };
    for (std::size_t i = 0; i < statuses.size(); ++i)
        EXPECT_EQ(statuses[i], STATUS_INVALID_PARAMETER) << "call " << i;
    // Every check happens before the store or its directory is created.
    EXPECT_FALSE(std::filesystem::exists(store));
}

TEST_F(provreg_store, enum_allocates_or_fills_the_callers_buffer)
{
    ASSERT_EQ(BCryptRegisterProvider(u"First", 0, &record.reg), STATUS_SUCCESS);
    ASSERT_EQ(BCryptRegisterProvider(u"Second \U0001F511", 0, &record.reg), STATUS_SUCCESS);

    ULONG needed = 0;
    // A null buffer pointer only reports the size needed.
    ASSERT_EQ(BCryptEnumRegisteredProviders(&needed, nullptr), STATUS_BUFFER_TOO_SMALL);
    // The needed size covers the header, the pointer array and the strings.
    EXPECT_GT(needed, sizeof(CRYPT_PROVIDERS));

    PCRYPT_PROVIDERS allocated = nullptr;
    ULONG size = 0;
    // A pointer set to null asks the function to allocate; the result is released with
    // BCryptFreeBuffer.
    ASSERT_EQ(BCryptEnumRegisteredProviders(&size, &allocated), STATUS_SUCCESS);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(size, needed);
    ASSERT_EQ(allocated->cProviders, 2u);
    EXPECT_EQ(std::u16string(allocated->rgpszProviders[0]), u"First");
    EXPECT_EQ(std::u16string(allocated->rgpszProviders[1]), u"Second \U0001F511");
    BCryptFreeBuffer(allocated);

    // One byte short: the call fails and writes the needed size back into size.
    std::vector<unsigned char> small(needed - 1);
    auto* into = reinterpret_cast<PCRYPT_PROVIDERS>(small.data());
    size = static_cast<ULONG>(small.size());
    EXPECT_EQ(BCryptEnumRegisteredProviders(&size, &into), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, needed);

    // max_align_t elements give suitably aligned storage of at least needed bytes.
    std::vector<std::max_align_t> exact(needed / sizeof(std::max_align_t) + 1);
    into = reinterpret_cast<PCRYPT_PROVIDERS>(exact.data());
    size = needed;
    ASSERT_EQ(BCryptEnumRegisteredProviders(&size, &into), STATUS_SUCCESS);
    // A caller-supplied buffer is filled in place; the pointer is not replaced.
    EXPECT_EQ(into, reinterpret_cast<PCRYPT_PROVIDERS>(exact.data()));
    ASSERT_EQ(into->cProviders, 2u);
    // Everything the result points to lies inside the caller's buffer.
    auto* begin = reinterpret_cast<const unsigned char*>(exact.data());
    auto* last = reinterpret_cast<const unsigned char*>(into->rgpszProviders[1]);
    EXPECT_GE(last, begin);
    // The emoji is a surrogate pair, so the string has 9 char16_t units; with its terminator, that
    // is 20 bytes, which must end within needed bytes of begin.
    EXPECT_LT(last + (std::u16string(into->rgpszProviders[1]).size() + 1) * 2, begin + needed + 1);
    EXPECT_EQ(std::u16string(into->rgpszProviders[1]), u"Second \U0001F511");

    // A null pointer is accepted.
    BCryptFreeBuffer(nullptr);
}

TEST_F(provreg_store, missing_store_is_empty)
{
    PCRYPT_PROVIDERS providers = nullptr;
    ULONG size = 0;
    ASSERT_EQ(BCryptEnumRegisteredProviders(&size, &providers), STATUS_SUCCESS);
    EXPECT_EQ(providers->cProviders, 0u);
    BCryptFreeBuffer(providers);
    // Reading never creates the store.
    EXPECT_FALSE(std::filesystem::exists(store));
}

TEST_F(provreg_store, store_is_replaced_never_rewritten_in_place)
{
    ASSERT_EQ(BCryptRegisterProvider(u"A", 0, &record.reg), STATUS_SUCCESS);
    const std::string before = read_file(store);
    // A reader that opened the store before a change still reads the whole
    // old file: the change arrives as a new file.
    std::ifstream reader(store, std::ios::binary);
    ASSERT_EQ(BCryptRegisterProvider(u"B", 0, &record.reg), STATUS_SUCCESS);
    // The old stream still yields the old bytes, so the store was not truncated and rewritten
    // through the same file.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), before);
    EXPECT_NE(read_file(store), before);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.parent_path()), {}), 1);
}

TEST_F(provreg_store, store_that_cannot_be_written_is_access_denied)
{
    // Root writes everywhere: a store below a regular file cannot be written.
    std::ofstream(dir.path() / "file") << "x";
    // The store path's parent is a regular file, so no directory can be made there.
    testenv::scoped_env blocked{"TESSARINE_CNG_CONFIG",
                                (dir.path() / "file" / "cng.conf").string()};
    EXPECT_EQ(BCryptRegisterProvider(u"A", 0, &record.reg), STATUS_ACCESS_DENIED);
    // The blocking file keeps its content.
    EXPECT_EQ(read_file(dir.path() / "file"), "x");
}

TEST_F(provreg_store, corrupt_store_is_reported_and_never_overwritten)
{
    std::filesystem::create_directories(store.parent_path());
    // A store with a line that cannot be parsed.
    std::ofstream(store) << "provider \"A\"\nbogus\n";
    EXPECT_EQ(BCryptRegisterProvider(u"B", 0, &record.reg), STATUS_FILE_CORRUPT_ERROR);
    EXPECT_EQ(BCryptUnregisterProvider(u"A"), STATUS_FILE_CORRUPT_ERROR);
    ULONG size = 0;
    PCRYPT_PROVIDERS providers = nullptr;
    EXPECT_EQ(BCryptEnumRegisteredProviders(&size, &providers), STATUS_FILE_CORRUPT_ERROR);
    // On failure, no buffer is handed back.
    EXPECT_EQ(providers, nullptr);
    // The corrupt store is kept byte for byte after every failed call.
    EXPECT_EQ(read_file(store), "provider \"A\"\nbogus\n");
}

} // namespace
