// What the tests of the key storage provider share: a test with a provider
// handle of its own, one with the stand-in local server too, and the small
// helpers the test files use alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ksp_world.h"
#include "nte_matcher.h"
#include "stand_in_server.h"

// A test with one open provider handle of its own.
class provider_test : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ksp().open_provider(provider), ERROR_SUCCESS);
        ASSERT_NE(provider, 0u);
        world.lines();
    }
    void TearDown() override
    {
        if (provider)
            ksp().free_provider(provider);
        world.lines();
    }

    const cng_router::key_storage& ksp() const { return world.ksp(); }
    const NCRYPT_KEY_STORAGE_FUNCTION_TABLE& table() const { return world.table(); }

    // Opens a key by name; fails the test when that fails.
    NCRYPT_KEY_HANDLE open_key(const std::u16string& name)
    {
        NCRYPT_KEY_HANDLE key = 0;
        EXPECT_EQ(ksp().open_key(provider, name, key), ERROR_SUCCESS);
        return key;
    }

    ksp_world& world = ksp_world::get();
    NCRYPT_PROV_HANDLE provider = 0;
};

// A number as the log lines print it.
inline std::string n(std::uintptr_t value)
{
    return std::to_string(value);
}

// The stand-in server's bytes as CNG's buffers hold them.
inline std::vector<BYTE> to_bytes(const std::vector<std::byte>& v)
{
    std::vector<BYTE> out;
    for (std::byte b : v)
        out.push_back(std::to_integer<BYTE>(b));
    return out;
}

// The key name of a certificate id: its upper-case hexadecimal text.
inline std::u16string key_name_of(const std::vector<std::byte>& id)
{
    static const char16_t digits[] = u"0123456789ABCDEF";
    std::u16string name;
    for (std::byte b : id) {
        name += digits[std::to_integer<unsigned>(b) >> 4];
        name += digits[std::to_integer<unsigned>(b) & 0xF];
    }
    return name;
}

inline std::vector<std::byte> bytes_of(std::initializer_list<unsigned> values)
{
    std::vector<std::byte> v;
    for (unsigned x : values)
        v.push_back(static_cast<std::byte>(x));
    return v;
}

// A provider handle and the stand-in local server serving the pipe.
class server_test : public provider_test {
protected:
    void SetUp() override
    {
        server.emplace(world.runtime_dir());
        provider_test::SetUp();
    }
    void TearDown() override
    {
        provider_test::TearDown();
        server.reset();
    }

    const standin::identity& identity(std::size_t i) const { return server->identities().at(i); }

    std::optional<standin::local_server> server;
};
