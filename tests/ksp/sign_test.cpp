// Hash signing through the local server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/variant/get.hpp>

#include "ksp_fixture.h"
#include "rsa_check.h"

using cng_router::padding;
using testing::ElementsAre;

namespace {

// Widens each char by value into one char16_t, so it only suits the ASCII hash names used here,
// such as "SHA256" becoming u"SHA256".
std::u16string wide(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// One signing scheme under test: the padding and a hash name, which goes both to digest and,
// widened, to sign_hash as the algorithm id.
struct scheme_case {
    padding scheme;
    const char* hash;
};

class sign_and_verify : public server_test, public testing::WithParamInterface<scheme_case> {};

TEST_P(sign_and_verify, the_signature_verifies_with_the_certificate)
{
    const auto [scheme, hash_name] = GetParam();
    // Opens the key named after the first identity, whose certificate the signature must then
    // verify against.
    const NCRYPT_KEY_HANDLE key = open_key(key_name_of(identity(0).id));
    const auto hash = digest(hash_name, "a message to sign");
    std::vector<BYTE> signature;
    ASSERT_EQ(ksp().sign_hash(provider, key, scheme, wide(hash_name), hash, signature),
              ERROR_SUCCESS);
    // Every signature from the local server in these tests is 256 bytes long; checking the size
    // first makes a wrong length fail here with a plain message.
    ASSERT_EQ(signature.size(), 256u);
    // The local server signs with its first key.
    EXPECT_TRUE(verify_signature(identity(0).cert_der, scheme, hash_name, hash, signature));
    // The second identity's certificate must reject the same signature, which shows that
    // verification depends on the key and not only on the signature being well formed.
    EXPECT_FALSE(verify_signature(identity(1).cert_der, scheme, hash_name, hash, signature));
    ksp().free_key(provider, key);
}

// Eight cases, both paddings with each of SHA1, SHA256, SHA384 and SHA512; the name generator
// joins the padding prefix to the hash name, giving names such as pss_SHA384.
INSTANTIATE_TEST_SUITE_P(
    schemes, sign_and_verify,
    testing::Values(scheme_case{padding::pkcs1, "SHA1"}, scheme_case{padding::pkcs1, "SHA256"},
                    scheme_case{padding::pkcs1, "SHA384"}, scheme_case{padding::pkcs1, "SHA512"},
                    scheme_case{padding::pss, "SHA1"}, scheme_case{padding::pss, "SHA256"},
                    scheme_case{padding::pss, "SHA384"}, scheme_case{padding::pss, "SHA512"}),
    [](const auto& info) {
        return std::string(info.param.scheme == padding::pkcs1 ? "pkcs1_" : "pss_") +
               info.param.hash;
    });

using sign_hash = server_test;

// For PKCS#1 the request's data must be a fixed prefix for the hash followed by the digest, so
// each hash name needs its own prefix; SHA256 and SHA1 are checked.
TEST_F(sign_hash, pkcs1_sends_the_digest_info)
{
    const std::vector<BYTE> sha256_prefix = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                             0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                             0x01, 0x05, 0x00, 0x04, 0x20};
    const std::vector<BYTE> sha1_prefix = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                           0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
    for (const auto& [name, prefix] :
         {std::pair{"SHA256", sha256_prefix}, std::pair{"SHA1", sha1_prefix}}) {
        const auto hash = digest(name, "x");
        std::vector<BYTE> signature;
        // Key handle 1 is used as it is: another test shows that any non-zero key signs alike.
        ASSERT_EQ(ksp().sign_hash(provider, 1, padding::pkcs1, wide(name), hash, signature),
                  ERROR_SUCCESS);
        // last_request holds what the fake server received last and is empty if nothing arrived,
        // which the ASSERT_TRUE guards before dereferencing.
        const auto request = server->last_request();
        ASSERT_TRUE(request);
        // boost::get on a reference throws if the request is not a sign request, so a wrong
        // request fails the test instead of being compared.
        const auto& sign = boost::get<ipc::request_sign>(*request);
        // Throws, and so fails, unless the mechanism holds the PKCS#1 v1.5 alternative.
        EXPECT_NO_THROW(boost::get<ipc::mechanism_pkcs1_v15>(sign.mechanism));
        std::vector<BYTE> expected = prefix;
        expected.insert(expected.end(), hash.begin(), hash.end());
        EXPECT_EQ(to_bytes(sign.data.data), expected);
    }
}

// For PSS the data is only the digest, and the mechanism carries the hash, mask function and salt
// parameters, all derived from the hash name.
TEST_F(sign_hash, pss_sends_the_bare_hash_and_the_table_parameters)
{
    const auto hash = digest("SHA384", "x");
    std::vector<BYTE> signature;
    ASSERT_EQ(ksp().sign_hash(provider, 1, padding::pss, u"SHA384", hash, signature),
              ERROR_SUCCESS);
    const auto request = server->last_request();
    ASSERT_TRUE(request);
    const auto& sign = boost::get<ipc::request_sign>(*request);
    const auto& pss = boost::get<ipc::mechanism_pkcs1_pss>(sign.mechanism);
    // The hash name is sent in lower case, and the mask function name is mgf1 joined to it: SHA384
    // gives sha384 and mgf1sha384.
    EXPECT_EQ(pss.hash_alg, "sha384");
    EXPECT_EQ(pss.mgf, "mgf1sha384");
    // The salt length equals the SHA-384 digest length, 48 bytes.
    EXPECT_EQ(pss.salt_len, 48);
    EXPECT_EQ(to_bytes(sign.data.data), hash);
}

// The checks of the padding, flags and hash: nothing is sent, the length
// is not written.
struct check_case {
    // Also used as the test's name.
    const char* label;
    // Passed as SignHash's flags, which select the padding.
    DWORD flags;
    // When true, the padding-info pointer is null instead of pointing at the info built from alg
    // and salt.
    bool null_padding;
    const char16_t* alg;
    // The length passed for the hash; the buffer is allocated separately.
    DWORD hash_len;
    ULONG salt;
    // The status the call must return.
    SECURITY_STATUS status;
};

class sign_check : public server_test, public testing::WithParamInterface<check_case> {};

TEST_P(sign_check, answers_without_asking_the_server)
{
    const auto& c = GetParam();
    BCRYPT_PSS_PADDING_INFO info{c.alg, c.salt}; // its first field doubles as PKCS#1 information
    // One byte more than hash_len, so the pointer is non-null even for empty_hash with length 0;
    // that call must be refused by its length, not by a null pointer.
    std::vector<BYTE> hash(c.hash_len + 1, 0x11);
    std::vector<BYTE> sig(256);
    // 3 is a sentinel: every case expects it unchanged, which shows that a refused call never
    // writes the output length.
    DWORD size = 3;
    EXPECT_THAT(table().SignHash(provider, 1, c.null_padding ? nullptr : &info, hash.data(),
                                 c.hash_len, sig.data(), 256, &size, c.flags),
                StatusIs(c.status));
    EXPECT_EQ(size, 3u);
    // No request reaches the server, so every one of these checks happens before the server is
    // asked.
    EXPECT_EQ(server->requests_served(), 0u);
}

// silent_alone gives NTE_SILENT_CONTEXT although no padding flag is set, so the silent flag is
// checked before the padding. lower_case_alg is refused, so algorithm ids match case-sensitively.
// sha1_with_32_bytes is refused because the length must match the named hash, 20 bytes for SHA1.
// The two salt cases use 20 and 0 with a 32-byte SHA-256 hash. A null algorithm id is an invalid
// parameter, while MD5 is not supported.
const check_case check_cases[] = {
    {"null_padding", BCRYPT_PAD_PKCS1, true, u"SHA256", 32, 0, NTE_INVALID_PARAMETER},
    {"silent_pkcs1", BCRYPT_PAD_PKCS1 | NCRYPT_SILENT_FLAG, false, u"SHA256", 32, 0,
     NTE_SILENT_CONTEXT},
    {"silent_alone", NCRYPT_SILENT_FLAG, false, u"SHA256", 32, 0, NTE_SILENT_CONTEXT},
    {"no_flags", 0, false, u"SHA256", 32, 32, NTE_INVALID_PARAMETER},
    {"no_padding_flag", BCRYPT_PAD_NONE, false, u"SHA256", 32, 32, NTE_INVALID_PARAMETER},
    {"oaep", BCRYPT_PAD_OAEP, false, u"SHA256", 32, 32, NTE_INVALID_PARAMETER},
    {"both_paddings", BCRYPT_PAD_PKCS1 | BCRYPT_PAD_PSS, false, u"SHA256", 32, 32,
     NTE_INVALID_PARAMETER},
    {"padding_and_other_bit", BCRYPT_PAD_PKCS1 | 0x100, false, u"SHA256", 32, 32,
     NTE_INVALID_PARAMETER},
    {"pss_salt_20", BCRYPT_PAD_PSS, false, u"SHA256", 32, 20, NTE_INVALID_PARAMETER},
    {"pss_salt_0", BCRYPT_PAD_PSS, false, u"SHA256", 32, 0, NTE_INVALID_PARAMETER},
    {"lower_case_alg", BCRYPT_PAD_PKCS1, false, u"sha256", 32, 0, NTE_NOT_SUPPORTED},
    {"md5", BCRYPT_PAD_PKCS1, false, BCRYPT_MD5_ALGORITHM, 16, 0, NTE_NOT_SUPPORTED},
    {"pss_md5", BCRYPT_PAD_PSS, false, BCRYPT_MD5_ALGORITHM, 16, 16, NTE_NOT_SUPPORTED},
    {"null_alg_pkcs1", BCRYPT_PAD_PKCS1, false, nullptr, 32, 0, NTE_INVALID_PARAMETER},
    {"null_alg_pss", BCRYPT_PAD_PSS, false, nullptr, 32, 32, NTE_INVALID_PARAMETER},
    {"sha1_with_32_bytes", BCRYPT_PAD_PKCS1, false, u"SHA1", 32, 0, NTE_INVALID_PARAMETER},
    {"empty_hash", BCRYPT_PAD_PKCS1, false, u"SHA1", 0, 0, NTE_INVALID_PARAMETER},
};
INSTANTIATE_TEST_SUITE_P(cases, sign_check, testing::ValuesIn(check_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(sign_hash, entry_checks_handles_then_pointers)
{
    BCRYPT_PKCS1_PADDING_INFO info{u"SHA256"};
    std::vector<BYTE> hash(32);
    DWORD size = 3;
    const auto& t = table();
    // With every argument null or zero the answer is NTE_INVALID_HANDLE, so the handles are
    // checked before any pointer.
    EXPECT_EQ(t.SignHash(0, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 2), NTE_INVALID_HANDLE);
    // Key 0 is refused even though the other arguments are usable.
    EXPECT_EQ(t.SignHash(provider, 0, &info, hash.data(), 32, nullptr, 0, &size, 2),
              NTE_INVALID_HANDLE);
    // Once the handles are valid, a null hash here, or a null output length next, is an invalid
    // parameter.
    EXPECT_EQ(t.SignHash(provider, 1, &info, nullptr, 32, nullptr, 0, &size, 2),
              NTE_INVALID_PARAMETER);
    EXPECT_EQ(t.SignHash(provider, 1, &info, hash.data(), 32, nullptr, 0, nullptr, 2),
              NTE_INVALID_PARAMETER);
    // A provider value that names no live provider is refused, not followed.
    EXPECT_EQ(t.SignHash(0x1234, 1, &info, hash.data(), 32, nullptr, 0, &size, 2),
              NTE_INVALID_HANDLE);
    // A provider that was opened and then freed is refused like one never opened.
    NCRYPT_PROV_HANDLE freed = 0;
    ASSERT_EQ(ksp().open_provider(freed), ERROR_SUCCESS);
    ASSERT_EQ(ksp().free_provider(freed), ERROR_SUCCESS);
    EXPECT_EQ(t.SignHash(freed, 1, &info, hash.data(), 32, nullptr, 0, &size, 2),
              NTE_INVALID_HANDLE);
    // None of the refused calls wrote the length.
    EXPECT_EQ(size, 3u);
}

TEST_F(sign_hash, any_non_zero_key_signs_alike)
{
    NCRYPT_KEY_HANDLE empty = 0;
    // A new persisted key with no name.
    ASSERT_EQ(table().CreatePersistedKey(provider, &empty, u"RSA", nullptr, 0, 0), ERROR_SUCCESS);
    // A key name that matches no identity.
    const NCRYPT_KEY_HANDLE unknown_name = open_key(u"FFFF");
    const auto hash = digest("SHA256", "x");
    // A created key, a key named for nothing and a handle never handed out all sign with the
    // server's first key, as verification against identity(0) shows.
    for (NCRYPT_KEY_HANDLE key : {empty, unknown_name, NCRYPT_KEY_HANDLE{0x1234}}) {
        std::vector<BYTE> signature;
        ASSERT_EQ(ksp().sign_hash(provider, key, padding::pkcs1, u"SHA256", hash, signature),
                  ERROR_SUCCESS);
        EXPECT_TRUE(
            verify_signature(identity(0).cert_der, padding::pkcs1, "SHA256", hash, signature));
    }
    ksp().free_key(provider, empty);
    ksp().free_key(provider, unknown_name);
}

TEST_F(sign_hash, size_query_and_short_buffer_send_nothing)
{
    BCRYPT_PKCS1_PADDING_INFO info{u"SHA256"};
    std::vector<BYTE> hash(32, 1);
    DWORD size = 0;
    // A null signature buffer only asks for the size: the call succeeds with 256 and sends
    // nothing.
    EXPECT_EQ(table().SignHash(provider, 1, &info, hash.data(), 32, nullptr, 0, &size, 2),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 256u);
    std::vector<BYTE> sig(255, 0xEE);
    size = 0;
    // 255 bytes is one short: the call fails, still reports 256, and leaves the buffer's 0xEE
    // bytes as they were.
    EXPECT_EQ(table().SignHash(provider, 1, &info, hash.data(), 32, sig.data(), 255, &size, 2),
              NTE_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(sig, std::vector<BYTE>(255, 0xEE));
    EXPECT_EQ(server->requests_served(), 0u);
}

TEST_F(sign_hash, a_larger_buffer_keeps_its_tail)
{
    BCRYPT_PKCS1_PADDING_INFO info{u"SHA256"};
    const auto hash = digest("SHA256", "x");
    std::vector<BYTE> data(hash);
    std::vector<BYTE> sig(300, 0xEE);
    DWORD size = 0;
    ASSERT_EQ(table().SignHash(provider, 1, &info, data.data(), 32, sig.data(), 300, &size, 2),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 256u);
    // Only the first 256 bytes are written; the remaining 300 - 256 = 44 keep 0xEE.
    EXPECT_EQ(std::vector<BYTE>(sig.begin() + 256, sig.end()), std::vector<BYTE>(44, 0xEE));
    EXPECT_TRUE(verify_signature(identity(0).cert_der, padding::pkcs1, "SHA256", hash,
                                 std::vector<BYTE>(sig.begin(), sig.begin() + 256)));
}

// What the local server returns is never padded out or overrun.
TEST_F(sign_hash, a_short_signature_is_reported_with_its_length)
{
    // The fake server answers the next sign request with 200 bytes instead of a real signature.
    server->answer_signature(std::vector<std::byte>(200, std::byte{0x5A}));
    BCRYPT_PKCS1_PADDING_INFO info{u"SHA256"};
    std::vector<BYTE> hash(32, 1);
    std::vector<BYTE> sig(256, 0xEE);
    DWORD size = 0;
    ASSERT_EQ(table().SignHash(provider, 1, &info, hash.data(), 32, sig.data(), 256, &size, 2),
              ERROR_SUCCESS);
    // The reported length is the 200 bytes received, not 256, and bytes 200 to 255 keep 0xEE.
    EXPECT_EQ(size, 200u);
    std::vector<BYTE> expected(200, 0x5A);
    expected.resize(256, 0xEE);
    EXPECT_EQ(sig, expected);
}

TEST_F(sign_hash, a_long_signature_fails_and_leaves_the_buffer)
{
    // 300 bytes is more than the 256 a signature may have.
    server->answer_signature(std::vector<std::byte>(300, std::byte{0x5A}));
    BCRYPT_PKCS1_PADDING_INFO info{u"SHA256"};
    std::vector<BYTE> hash(32, 1);
    std::vector<BYTE> sig(512, 0xEE);
    DWORD size = 0;
    EXPECT_EQ(table().SignHash(provider, 1, &info, hash.data(), 32, sig.data(), 512, &size, 2),
              NTE_FAIL);
    // The length reads 256 although the call failed, and none of the 512 bytes is touched, even
    // though they could hold all 300.
    EXPECT_EQ(size, 256u);
    EXPECT_EQ(sig, std::vector<BYTE>(512, 0xEE));
    EXPECT_THAT(world.lines(), testing::Contains(line(
                                   "provider", "sign_hash",
                                   "exception | what(): signature longer than 256 bytes: 300")));
}

TEST_F(sign_hash, a_certificate_list_in_answer_fails)
{
    // Makes the server answer with an empty certificate list, a response of the wrong type for a
    // sign request.
    server->answer_certificates({});
    std::vector<BYTE> signature;
    EXPECT_EQ(ksp().sign_hash(provider, 1, padding::pss, u"SHA1", digest("SHA1", "x"), signature),
              NTE_FAIL);
    EXPECT_THAT(world.lines(),
                testing::Contains(line("provider", "sign_hash",
                                       "exception | what(): got unexpected response type")));
}

TEST_F(sign_hash, a_connection_closed_before_the_answer_fails_with_two_lines)
{
    // The server reads the request and closes the connection without answering.
    server->read_and_close();
    BCRYPT_PKCS1_PADDING_INFO info{u"SHA256"};
    std::vector<BYTE> hash(32, 1);
    std::vector<BYTE> sig(256, 0xEE);
    DWORD size = 0;
    EXPECT_EQ(table().SignHash(provider, 1, &info, hash.data(), 32, sig.data(), 256, &size, 2),
              NTE_FAIL);
    EXPECT_EQ(sig, std::vector<BYTE>(256, 0xEE));
    std::vector<std::string> exceptions;
    // Keeps the prefix of each exception line, the part before the first " | ".
    for (const auto& l : world.lines())
        if (l.find("exception | what(): ") != std::string::npos)
            exceptions.push_back(l.substr(0, l.find(" | ")));
    // The failure is logged twice, first where the exchange failed and then where sign_hash caught
    // it, in that order.
    EXPECT_THAT(exceptions, ElementsAre("ipc_client (N) exchange", "provider (N) sign_hash"));
}

TEST_F(sign_hash, logs_a_whole_call)
{
    BCRYPT_PSS_PADDING_INFO info{u"SHA384", 48};
    auto hash = digest("SHA384", "x");
    // Buffers are logged as their first byte in decimal: 0x30 makes the hash line read 48, just as
    // the buffer of 7s makes the sig line read 7.
    hash[0] = 0x30;
    std::vector<BYTE> sig(256, 7);
    // Logged as in: 1 before the call and as out: 256 after it.
    DWORD size = 1;
    // Key 99 is just a non-zero handle, and the PSS flag shows up in the log as flags: 8.
    ASSERT_EQ(table().SignHash(provider, 99, &info, hash.data(), 48, sig.data(), 256, &size,
                               BCRYPT_PAD_PSS),
              ERROR_SUCCESS);
    const auto fn = "ksp_sign_hash";
    // The log order is fixed: the call line, every argument, one connect and one disconnect of the
    // IPC client, then the written length and result 0.
    EXPECT_THAT(world.lines(),
                ElementsAre(entry_line(fn, "call"), entry_line(fn, "provider: " + n(provider)),
                            entry_line(fn, "key: 99"),
                            entry_line(fn, "padding: PSS | [alg id] = SHA384 | [salt len] = 48"),
                            entry_line(fn, "hash: 48"), entry_line(fn, "hash len: 48"),
                            entry_line(fn, "sig: 7"), entry_line(fn, "sig len in: 256"),
                            entry_line(fn, "sig len out: 1"), entry_line(fn, "flags: 8"),
                            line("ipc_client", "connect", "call"),
                            line("ipc_client", "disconnect", "call"),
                            entry_line(fn, "[out] sig len out: 256"), entry_line(fn, "result: 0")));
}

TEST_F(sign_hash, logs_padding_forms_and_empty_buffers)
{
    // PKCS#1 info whose algorithm id is null.
    BCRYPT_PKCS1_PADDING_INFO no_alg{nullptr};
    std::vector<BYTE> storage(1);
    // Points one past the storage, so any read of these zero-length buffers would be out of
    // bounds; the log must print empty instead of reading them.
    PBYTE empty = storage.data() + 1; // nothing readable behind it
    DWORD size = 0;
    // Makes one call with an empty hash and signature, then keeps only the padding, hash and sig
    // lines, cut after the first " | ".
    const auto padding_lines = [&](void* info, DWORD flags) {
        table().SignHash(provider, 1, info, empty, 0, empty, 0, &size, flags);
        std::vector<std::string> picked;
        for (const auto& l : world.lines())
            if (l.find("| padding: ") != std::string::npos ||
                l.find("| hash: ") != std::string::npos || l.find("| sig: ") != std::string::npos)
                picked.push_back(l.substr(l.find(" | ") + 3));
        return picked;
    };
    // With both padding bits set the log names PKCS#1 and shows the null algorithm id.
    EXPECT_THAT(padding_lines(&no_alg, BCRYPT_PAD_PKCS1 | BCRYPT_PAD_PSS),
                ElementsAre("padding: PKCS#1 | [alg id] = null", "hash: empty", "sig: empty"));
    EXPECT_THAT(padding_lines(nullptr, BCRYPT_PAD_PSS),
                ElementsAre("padding: PSS | null", "hash: empty", "sig: empty"));
    // With no padding flag the log says unknown, and a null info pointer still shows as null.
    EXPECT_THAT(padding_lines(nullptr, 0),
                ElementsAre("padding: unknown | null", "hash: empty", "sig: empty"));
    // An unrecognised flag with a non-null info logs data without reading the info.
    EXPECT_THAT(padding_lines(&no_alg, 0x40),
                ElementsAre("padding: unknown | data", "hash: empty", "sig: empty"));
}

// Each thread works with handles of its own while the others open and free
// theirs: the handle table is shared.
TEST_F(sign_hash, threads_with_their_own_handles_sign_side_by_side)
{
    const auto hash = digest("SHA256", "x");
    const auto key_name = key_name_of(identity(0).id);
    // Atomic because all four threads add to it.
    std::atomic<int> verified{0};
    std::vector<std::thread> threads;
    // Four threads of three rounds each, so 12 verified signatures are expected.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 3; ++i) {
                NCRYPT_PROV_HANDLE own = 0;
                NCRYPT_KEY_HANDLE key = 0;
                std::vector<BYTE> signature;
                // Any failing step skips the rest of the round without freeing, so the count falls
                // short and the test fails.
                if (ksp().open_provider(own) != ERROR_SUCCESS ||
                    ksp().open_key(own, key_name, key) != ERROR_SUCCESS ||
                    ksp().sign_hash(own, key, padding::pss, u"SHA256", hash, signature) !=
                        ERROR_SUCCESS)
                    continue;
                if (verify_signature(identity(0).cert_der, padding::pss, "SHA256", hash, signature))
                    ++verified;
                // Handles are freed every round, so these frees interleave with the other threads'
                // opens in the shared handle table.
                ksp().free_key(own, key);
                ksp().free_provider(own);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(verified, 12);
}

} // namespace
