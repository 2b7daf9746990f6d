// TessarineKSP.dll under Wine: loaded by file name through the router
// stand-in, its function table, public keys and signatures checked against
// the Linux stand-in (through the pipe relay), which verifies with OpenSSL,
// and the server's errors and the pipe's states as CNG statuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cng_router.h"
#include "hex_text.h"
#include "pipe_relay.h"
#include "standin_control_client.h"
#include "standin_given.h"

namespace {

using cng_router::padding;

// The key name of a stand-in identity: its certificate id as upper-case
// hexadecimal text.
std::u16string key_name(const relay::standin_identity& identity)
{
    // Widens each character of the id to char16_t and shifts only 'a' to 'f' up to upper case, so
    // digits and characters already in upper case pass through unchanged; for example "0a1b"
    // becomes u"0A1B".
    std::u16string name;
    for (const char c : identity.id)
        name += static_cast<char16_t>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    return name;
}

// The library is loaded once for the whole suite and shared through the static ksp. Each test gets
// its own control connection reset to "normal", a fresh pipe relay and a provider handle of its
// own.
class ksp_wine : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (relay::standin_given())
            ksp = std::make_unique<cng_router::key_storage>(
                std::filesystem::path("TessarineKSP.dll"));
    }
    // Destroying the key_storage here drops the library only after the last test of the suite,
    // ksp_wine_sign included.
    static void TearDownTestSuite() { ksp.reset(); }

    // A fatal assertion in SetUp skips the test body but still runs TearDown, so the steps are
    // ordered to leave members that TearDown can check: control, then pipe, then provider.
    void SetUp() override
    {
        ASSERT_TRUE(relay::standin_given());
        ASSERT_TRUE(ksp != nullptr);
        control = std::make_unique<relay::standin_control>(relay::standin_control_port());
        // Sent before the relay starts, so a test never begins with the error mode a previous test
        // left behind.
        control->send("normal");
        pipe = std::make_unique<relay::pipe_relay>(relay::standin_tcp_port());
        // Opened last; if this fails, provider stays 0 and TearDown does not free it.
        ASSERT_EQ(ksp->open_provider(provider), ERROR_SUCCESS);
    }
    // Runs after a partly failed SetUp too, hence the checks on provider and control. Resetting an
    // already empty pipe, as the pipe test leaves it, does nothing.
    void TearDown() override
    {
        if (provider)
            ksp->free_provider(provider);
        pipe.reset();
        if (control)
            control->send("normal");
    }

    // Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function. On
    // failure the test continues with the key handle this helper returns.
    NCRYPT_KEY_HANDLE open_key(const std::u16string& name)
    {
        NCRYPT_KEY_HANDLE key = 0;
        EXPECT_EQ(ksp->open_key(provider, name, key), ERROR_SUCCESS);
        return key;
    }

    // Static so that every test of ksp_wine and ksp_wine_sign uses the one loaded library; it is
    // defined out of line below.
    static std::unique_ptr<cng_router::key_storage> ksp;
    std::unique_ptr<relay::standin_control> control;
    std::unique_ptr<relay::pipe_relay> pipe;
    NCRYPT_PROV_HANDLE provider = 0;
};

std::unique_ptr<cng_router::key_storage> ksp_wine::ksp;

TEST_F(ksp_wine, the_function_table_is_version_1_0_with_26_entries)
{
    const auto& t = ksp->table();
    EXPECT_EQ(t.Version.MajorVersion, 1);
    EXPECT_EQ(t.Version.MinorVersion, 0);
    // The 26 entries in table order; the index streamed on failure tells which slot is null.
    const void* const slots[] = {
        reinterpret_cast<const void*>(t.OpenProvider),
        reinterpret_cast<const void*>(t.OpenKey),
        reinterpret_cast<const void*>(t.CreatePersistedKey),
        reinterpret_cast<const void*>(t.GetProviderProperty),
        reinterpret_cast<const void*>(t.GetKeyProperty),
        reinterpret_cast<const void*>(t.SetProviderProperty),
        reinterpret_cast<const void*>(t.SetKeyProperty),
        reinterpret_cast<const void*>(t.FinalizeKey),
        reinterpret_cast<const void*>(t.DeleteKey),
        reinterpret_cast<const void*>(t.FreeProvider),
        reinterpret_cast<const void*>(t.FreeKey),
        reinterpret_cast<const void*>(t.FreeBuffer),
        reinterpret_cast<const void*>(t.Encrypt),
        reinterpret_cast<const void*>(t.Decrypt),
        reinterpret_cast<const void*>(t.IsAlgSupported),
        reinterpret_cast<const void*>(t.EnumAlgorithms),
        reinterpret_cast<const void*>(t.EnumKeys),
        reinterpret_cast<const void*>(t.ImportKey),
        reinterpret_cast<const void*>(t.ExportKey),
        reinterpret_cast<const void*>(t.SignHash),
        reinterpret_cast<const void*>(t.VerifySignature),
        reinterpret_cast<const void*>(t.PromptUser),
        reinterpret_cast<const void*>(t.NotifyChangeKey),
        reinterpret_cast<const void*>(t.SecretAgreement),
        reinterpret_cast<const void*>(t.DeriveKey),
        reinterpret_cast<const void*>(t.FreeSecret),
    };
    for (std::size_t i = 0; i < std::size(slots); ++i)
        EXPECT_NE(slots[i], nullptr) << i;
    // The three entries after FreeSecret must be left null.
    EXPECT_EQ(reinterpret_cast<const void*>(t.KeyDerivation), nullptr);
    EXPECT_EQ(reinterpret_cast<const void*>(t.CreateClaim), nullptr);
    EXPECT_EQ(reinterpret_cast<const void*>(t.VerifyClaim), nullptr);
    // Only the exact provider name gets it.
    EXPECT_THROW(
        cng_router::key_storage(std::filesystem::path("TessarineKSP.dll"), u"Another Provider"),
        cng_router::status_error);
}

TEST_F(ksp_wine, each_certificate_gives_its_public_key)
{
    for (int i = 0; i < 2; ++i) {
        const auto id = control->identity(i);
        const NCRYPT_KEY_HANDLE key = open_key(key_name(id));
        std::vector<BYTE> blob;
        ASSERT_EQ(ksp->export_public_blob(provider, key, blob), ERROR_SUCCESS) << i;
        const auto numbers = cng_router::parse_rsa_public_blob(blob);
        EXPECT_EQ(numbers.bit_length, 2048u) << i;
        EXPECT_EQ(test_support::hex_text(numbers.modulus), id.modulus) << i;
        EXPECT_EQ(test_support::hex_text(numbers.exponent), id.exponent) << i;
        // Freed inside the loop, so each round opens a handle of its own.
        ksp->free_key(provider, key);
    }
}

// cng_name is the hash algorithm name passed to SignHash, openssl_name the digest name in the
// verify command, and hash_size the hash length in bytes.
struct scheme_case {
    padding scheme;
    const char* cng_name;
    const char* openssl_name;
    std::size_t hash_size;
};

// Gives both gtest's printed value and, through the naming lambda, the test name, for example
// "pss_sha384" or "pkcs1_sha1".
std::ostream& operator<<(std::ostream& os, const scheme_case& c)
{
    return os << (c.scheme == padding::pss ? "pss_" : "pkcs1_") << c.openssl_name;
}

// Each scheme case gets the same SetUp and TearDown as ksp_wine.
class ksp_wine_sign : public ksp_wine, public testing::WithParamInterface<scheme_case> {};

TEST_P(ksp_wine_sign, the_signature_verifies_with_openssl)
{
    const auto c = GetParam();
    const NCRYPT_KEY_HANDLE key = open_key(key_name(control->identity(0)));
    // The hash bytes count up from 0x30; with 20 bytes they run from 0x30 to 0x43.
    std::vector<BYTE> hash(c.hash_size);
    for (std::size_t i = 0; i < hash.size(); ++i)
        hash[i] = static_cast<BYTE>(0x30 + i);
    std::vector<BYTE> signature;
    // The ASCII name is widened byte by byte into a u16string, which is enough for names such as
    // "SHA256".
    const std::string name(c.cng_name);
    ASSERT_EQ(ksp->sign_hash(provider, key, c.scheme, std::u16string(name.begin(), name.end()),
                             hash, signature),
              ERROR_SUCCESS);
    // 256 bytes is the size of a 2048-bit modulus.
    ASSERT_EQ(signature.size(), 256u);
    // The router stand-in asks for a salt as long as the hash.
    const std::string how = c.scheme == padding::pss ? std::string("pss ") + c.openssl_name + " " +
                                                           std::to_string(c.hash_size)
                                                     : std::string("pkcs1 ") + c.openssl_name;
    EXPECT_EQ(control->send("verify 0 " + how + " " + test_support::hex_text(hash) + " " +
                            test_support::hex_text(signature)),
              "ok");
    // And not with the other key.
    EXPECT_THROW(control->send("verify 1 " + how + " " + test_support::hex_text(hash) + " " +
                               test_support::hex_text(signature)),
                 std::runtime_error);
    ksp->free_key(provider, key);
}

// Four hashes under each of the two paddings: eight cases.
INSTANTIATE_TEST_SUITE_P(schemes, ksp_wine_sign,
                         testing::Values(scheme_case{padding::pkcs1, "SHA1", "sha1", 20},
                                         scheme_case{padding::pkcs1, "SHA256", "sha256", 32},
                                         scheme_case{padding::pkcs1, "SHA384", "sha384", 48},
                                         scheme_case{padding::pkcs1, "SHA512", "sha512", 64},
                                         scheme_case{padding::pss, "SHA1", "sha1", 20},
                                         scheme_case{padding::pss, "SHA256", "sha256", 32},
                                         scheme_case{padding::pss, "SHA384", "sha384", 48},
                                         scheme_case{padding::pss, "SHA512", "sha512", 64}),
                         [](const auto& info) {
                             std::ostringstream name;
                             name << info.param;
                             return name.str();
                         });

// Signs a fixed 32-byte hash of 0x42 bytes with PKCS#1 v1.5 and SHA256, keeps only the status and
// drops the signature.
SECURITY_STATUS sign_sha256(const cng_router::key_storage& ksp, NCRYPT_PROV_HANDLE provider,
                            NCRYPT_KEY_HANDLE key)
{
    std::vector<BYTE> signature;
    return ksp.sign_hash(provider, key, padding::pkcs1, u"SHA256", std::vector<BYTE>(32, 0x42),
                         signature);
}

TEST_F(ksp_wine, server_errors_map_to_their_statuses)
{
    // Server codes 3, 4 and 5 become NTE_USER_CANCELLED and 6 becomes NTE_PERM; every other code
    // listed, including 0 and -1, becomes NTE_FAIL.
    const struct {
        int code;
        SECURITY_STATUS status;
    } cases[] = {
        {0, NTE_FAIL},  {3, NTE_USER_CANCELLED}, {4, NTE_USER_CANCELLED}, {5, NTE_USER_CANCELLED},
        {6, NTE_PERM},  {7, NTE_FAIL},           {8, NTE_FAIL},           {9, NTE_FAIL},
        {10, NTE_FAIL}, {11, NTE_FAIL},          {-1, NTE_FAIL},
    };
    // One key handle serves every case, so the handle must stay usable after each error answer.
    const NCRYPT_KEY_HANDLE key = open_key(key_name(control->identity(0)));
    for (const auto& c : cases) {
        control->send("error " + std::to_string(c.code) + " the server says no");
        EXPECT_EQ(sign_sha256(*ksp, provider, key), c.status) << "code " << c.code;
    }
    // After the errors, a normal answer signs again with the same key handle.
    control->send("normal");
    EXPECT_EQ(sign_sha256(*ksp, provider, key), ERROR_SUCCESS);
    ksp->free_key(provider, key);
}

TEST_F(ksp_wine, a_busy_pipe_is_not_ready_and_a_missing_one_not_found)
{
    const NCRYPT_KEY_HANDLE key = open_key(key_name(control->identity(0)));
    // With every pipe instance held busy the pipe exists but cannot be used: NTE_DEVICE_NOT_READY.
    // Once they are released, the same handle signs again.
    pipe->hold_all_instances(true);
    EXPECT_EQ(sign_sha256(*ksp, provider, key), NTE_DEVICE_NOT_READY);
    pipe->hold_all_instances(false);
    EXPECT_EQ(sign_sha256(*ksp, provider, key), ERROR_SUCCESS);
    // Ending the relay removes the pipe altogether: NTE_DEVICE_NOT_FOUND.
    pipe.reset();
    EXPECT_EQ(sign_sha256(*ksp, provider, key), NTE_DEVICE_NOT_FOUND);
    ksp->free_key(provider, key);
}

// Eight threads, each with handles of its own while the others open and
// free theirs: the handle table is shared.
TEST_F(ksp_wine, eight_threads_sign_side_by_side)
{
    const auto name = key_name(control->identity(0));
    const std::vector<BYTE> hash(32, 0x42);
    std::vector<BYTE> expected;
    {
        // The reference signature is made in its own scope, so its key handle is freed before the
        // workers start.
        const NCRYPT_KEY_HANDLE key = open_key(name);
        ASSERT_EQ(ksp->sign_hash(provider, key, padding::pkcs1, u"SHA256", hash, expected),
                  ERROR_SUCCESS);
        ksp->free_key(provider, key);
    }
    // The reference is checked with OpenSSL first, so matching it in the threads means a correct
    // signature.
    EXPECT_EQ(control->send("verify 0 pkcs1 sha256 " + test_support::hex_text(hash) + " " +
                            test_support::hex_text(expected)),
              "ok");

    constexpr int threads = 8;
    constexpr int rounds = 3;
    // PKCS#1 v1.5 is deterministic: every call gets the same signature.
    std::vector<int> matched(threads, 0);
    std::vector<std::thread> workers;
    // Each thread opens and frees its own provider and key handle in every round, so the opens and
    // frees of eight threads interleave.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                NCRYPT_PROV_HANDLE own = 0;
                NCRYPT_KEY_HANDLE key = 0;
                std::vector<BYTE> signature;
                // A failing step skips the rest of the round and counts it as unmatched, so the
                // final check reports that thread.
                if (ksp->open_provider(own) != ERROR_SUCCESS ||
                    ksp->open_key(own, name, key) != ERROR_SUCCESS ||
                    ksp->sign_hash(own, key, padding::pkcs1, u"SHA256", hash, signature) !=
                        ERROR_SUCCESS)
                    continue;
                // Each thread writes only its own slot; the comparison adds 1 on a match and 0
                // otherwise.
                matched[t] += signature == expected;
                ksp->free_key(own, key);
                ksp->free_provider(own);
            }
        });
    // All joins finish before matched is read.
    for (auto& w : workers)
        w.join();
    // Every thread must match in all 3 rounds.
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(matched[t], rounds) << t;
}

// One provider handle and one key handle used by eight threads at once, as
// a multithreaded host uses them.
TEST_F(ksp_wine, eight_threads_share_one_provider_handle)
{
    const NCRYPT_KEY_HANDLE key = open_key(key_name(control->identity(0)));
    const std::vector<BYTE> hash(32, 0x42);
    std::vector<BYTE> expected;
    ASSERT_EQ(ksp->sign_hash(provider, key, padding::pkcs1, u"SHA256", hash, expected),
              ERROR_SUCCESS);
    EXPECT_EQ(control->send("verify 0 pkcs1 sha256 " + test_support::hex_text(hash) + " " +
                            test_support::hex_text(expected)),
              "ok");

    constexpr int threads = 8;
    constexpr int rounds = 3;
    // One status list per thread, written only by that thread, so the vectors need no lock.
    std::vector<std::vector<SECURITY_STATUS>> statuses(threads);
    std::vector<int> matched(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                std::vector<BYTE> signature;
                // Every thread passes the same provider and key handles from the fixture.
                statuses[t].push_back(
                    ksp->sign_hash(provider, key, padding::pkcs1, u"SHA256", hash, signature));
                matched[t] += signature == expected;
            }
        });
    for (auto& w : workers)
        w.join();
    for (int t = 0; t < threads; ++t) {
        // Comparing the whole list against three ERROR_SUCCESS values shows in which round a call
        // failed.
        EXPECT_EQ(statuses[t], std::vector<SECURITY_STATUS>(rounds, ERROR_SUCCESS)) << t;
        EXPECT_EQ(matched[t], rounds) << t;
    }
    // Freed after every worker has joined; the provider is freed in TearDown.
    ksp->free_key(provider, key);
}

} // namespace
