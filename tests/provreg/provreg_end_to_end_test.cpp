// provreg registers the provider, the router stand-in finds it by name
// through the registration store, and it signs against the stand-in server.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "child_process.h"
#include "router_registry.h"
#include "stand_in_server.h"
#include "test_env.h"

namespace {

// lookups use this name, which must match the name provreg reg writes to the store.
const std::u16string provider = u"Valmorex Tessarine Marlox Key Storage Provider";

// Each byte becomes two uppercase hex digits, widened to char16_t; for example, {0x0A, 0xFF} gives
// u"0AFF".
std::u16string key_name(const std::vector<std::byte>& id)
{
    std::u16string name;
    for (std::byte b : id) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(b));
        name += char16_t(hex[0]);
        name += char16_t(hex[1]);
    }
    return name;
}

std::vector<BYTE> sha256(const std::string& data)
{
    // A SHA-256 digest is 32 bytes; EXPECT is used because an ASSERT cannot return a value.
    std::vector<BYTE> hash(32);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), hash.data(), &size, EVP_sha256(), nullptr), 1);
    return hash;
}

// Checks a PKCS#1 v1.5 signature over a SHA-256 digest; a failure at any step gives false.
bool verifies(EVP_PKEY* key, const std::vector<BYTE>& hash, const std::vector<BYTE>& signature)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
           EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), hash.data(),
                           hash.size()) == 1;
}

class provreg_end_to_end : public ::testing::Test {
protected:
    testenv::temp_dir dir;
    testenv::temp_dir runtime;
    // Points runtime files and configuration at empty temporary folders.
    testenv::temp_dir config; // empty: logging stays off
    std::filesystem::path store = dir.path() / "cng-providers.conf";
    testenv::scoped_env store_env{"TESSARINE_CNG_CONFIG", store.string()};
    testenv::scoped_env runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};
    testenv::scoped_env config_env{"XDG_CONFIG_HOME", config.path().string()};
    const std::filesystem::path library_dir = KSP_LIBRARY_DIR;

    // A successful command must print nothing on either stream; only the exit code is returned.
    int provreg(const std::string& command)
    {
        auto r = provreg_test::run_child(PROVREG_PATH, {command},
                                         {{"TESSARINE_CNG_CONFIG", store.string()}});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        return r.exit_code;
    }
};

TEST_F(provreg_end_to_end, registered_provider_is_found_by_name_and_signs)
{
    // Before reg, the name resolves to no image.
    EXPECT_FALSE(router_registry::find_provider_image(provider, library_dir));
    ASSERT_EQ(provreg("reg"), 0);
    // The image is resolved inside library_dir.
    EXPECT_EQ(router_registry::find_provider_image(provider, library_dir),
              library_dir / "libTessarineKSP.so");

    standin::local_server server(runtime.path());
    const standin::identity& signer = server.identities().at(0);
    {
        // The inner scope destroys ksp after its handles are freed and before unreg runs.
        auto ksp = router_registry::open_registered_provider(provider, library_dir);
        NCRYPT_PROV_HANDLE prov = 0;
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(ksp->open_provider(prov), ERROR_SUCCESS);
        ASSERT_EQ(ksp->open_key(prov, key_name(signer.id), key), ERROR_SUCCESS);
        const auto hash = sha256("signed through the registered provider");
        std::vector<BYTE> signature;
        ASSERT_EQ(ksp->sign_hash(prov, key, cng_router::padding::pkcs1, u"SHA256", hash, signature),
                  ERROR_SUCCESS);
        // 256 bytes is the size of a 2048-bit RSA modulus.
        EXPECT_EQ(signature.size(), 256u);
        // Verification uses the server identity's own key.
        EXPECT_TRUE(verifies(signer.key.get(), hash, signature));
        EXPECT_EQ(ksp->free_key(prov, key), ERROR_SUCCESS);
        EXPECT_EQ(ksp->free_provider(prov), ERROR_SUCCESS);
    }

    ASSERT_EQ(provreg("unreg"), 0);
    EXPECT_FALSE(router_registry::find_provider_image(provider, library_dir));
    // After unreg, opening by name throws instead of loading the image.
    EXPECT_THROW(router_registry::open_registered_provider(provider, library_dir),
                 std::runtime_error);
}

} // namespace
