// Export of the RSA public key blob from the local server's certificates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ksp_fixture.h"
#include "rsa_check.h"

using testing::ElementsAre;

namespace {

ipc::cert make_cert(std::vector<std::byte> id, std::vector<std::byte> modulus,
                    std::vector<std::byte> exponent)
{
    ipc::cert c;
    c.id.data = std::move(id);
    c.modulus.data = std::move(modulus);
    c.exponent.data = std::move(exponent);
    return c;
}

using export_key = server_test;

TEST_F(export_key, each_certificate_gives_its_public_key)
{
    // The fixture's server serves two identities by default, and each is checked against the key
    // numbers parsed from its own certificate.
    for (std::size_t i = 0; i < 2; ++i) {
        const NCRYPT_KEY_HANDLE key = open_key(key_name_of(identity(i).id));
        std::vector<BYTE> blob;
        ASSERT_EQ(ksp().export_public_blob(provider, key, blob), ERROR_SUCCESS);
        const auto numbers = cng_router::parse_rsa_public_blob(blob);
        const auto expected = numbers_of_certificate(identity(i).cert_der);
        EXPECT_EQ(numbers.bit_length, 2048u);
        EXPECT_EQ(numbers.modulus, expected.modulus);
        EXPECT_EQ(numbers.exponent, expected.exponent);
        // 24 bytes of header (six 32-bit lengths and fields), 3 bytes of exponent and 256 bytes of
        // modulus make 283.
        EXPECT_EQ(blob.size(), 24 + 3 + 256u);
        ksp().free_key(provider, key);
    }
}

TEST_F(export_key, writes_the_blob_layout)
{
    // Modulus bytes 0 to 255 make a shifted, reversed or truncated copy show up in the comparison.
    std::vector<std::byte> modulus(256);
    for (std::size_t i = 0; i < modulus.size(); ++i)
        modulus[i] = static_cast<std::byte>(i);
    server->answer_certificates({make_cert(bytes_of({0x0A, 0x1B}), modulus, bytes_of({1, 0, 1}))});
    // The key name is the id in upper-case hex: bytes 0x0A and 0x1B become "0A1B".
    const NCRYPT_KEY_HANDLE key = open_key(u"0A1B");

    // A null output buffer asks only for the size, and that query succeeds.
    DWORD size = 0;
    ASSERT_EQ(
        table().ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0),
        ERROR_SUCCESS);
    EXPECT_EQ(size, 283u);

    // The buffer is 7 bytes longer than needed and filled with 0xEE, to prove only 283 bytes are
    // written.
    std::vector<BYTE> blob(290, 0xEE);
    ASSERT_EQ(table().ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), 290,
                                &size, 0),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 283u);
    // The header holds "RSA1", then bit length 2048 as little-endian 00 08 00 00, exponent length
    // 3, modulus length 256 as 00 01 00 00, and two zero prime lengths. The exponent bytes come
    // next, then the modulus.
    std::vector<BYTE> expected = {'R', 'S', 'A', '1', 0, 8, 0, 0, 3, 0, 0, 0, 0, 1,
                                  0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 1, 0, 1};
    const auto m = to_bytes(modulus);
    expected.insert(expected.end(), m.begin(), m.end());
    expected.resize(290, 0xEE); // the rest of the buffer stays
    EXPECT_EQ(blob, expected);
    ksp().free_key(provider, key);
}

// The bit length stays 2048 even for a 257-byte modulus with a leading zero and for a 512-byte
// modulus. The modulus is copied unchanged, and its leading zero is not stripped.
TEST_F(export_key, copies_odd_moduli_as_they_come)
{
    std::vector<std::byte> m257(257, std::byte{0x42});
    m257[0] = std::byte{0};
    std::vector<std::byte> m512(512, std::byte{0x43});
    server->answer_certificates({make_cert(bytes_of({1}), m257, bytes_of({3})),
                                 make_cert(bytes_of({2}), m512, bytes_of({1, 0, 1}))});
    for (const auto& [name, modulus, exponent] :
         {std::tuple{u"01", m257, bytes_of({3})}, std::tuple{u"02", m512, bytes_of({1, 0, 1})}}) {
        const NCRYPT_KEY_HANDLE key = open_key(name);
        std::vector<BYTE> blob;
        ASSERT_EQ(ksp().export_public_blob(provider, key, blob), ERROR_SUCCESS);
        const auto numbers = cng_router::parse_rsa_public_blob(blob);
        EXPECT_EQ(numbers.bit_length, 2048u);
        EXPECT_EQ(numbers.modulus, to_bytes(modulus));
        EXPECT_EQ(numbers.exponent, to_bytes(exponent));
        ksp().free_key(provider, key);
    }
}

TEST_F(export_key, a_short_buffer_gets_only_the_size)
{
    const NCRYPT_KEY_HANDLE key = open_key(key_name_of(identity(0).id));
    // 282 is one byte short of 283. The call reports NTE_BUFFER_TOO_SMALL and the needed size, and
    // it writes none of the buffer.
    std::vector<BYTE> blob(282, 0xEE);
    DWORD size = 0;
    EXPECT_EQ(table().ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), 282,
                                &size, 0),
              NTE_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 283u);
    EXPECT_EQ(blob, std::vector<BYTE>(282, 0xEE));
    ksp().free_key(provider, key);
}

// Checks before the local server is asked.
struct export_check_case {
    const char* label;
    // When true, the key comes from CreatePersistedKey without a name, so it has no id to look up.
    bool empty_key;
    // A nonzero value asks for the blob to be wrapped with another key.
    NCRYPT_KEY_HANDLE export_key;
    const char16_t* blob_type;
    // When true, an empty but non-null parameter list is passed.
    bool param_list;
    SECURITY_STATUS status;
};

class export_check : public server_test, public testing::WithParamInterface<export_check_case> {};

TEST_P(export_check, answers_without_asking_the_server)
{
    const auto& c = GetParam();
    NCRYPT_KEY_HANDLE key = 0;
    if (c.empty_key)
        ASSERT_EQ(table().CreatePersistedKey(provider, &key, u"RSA", nullptr, 0, 0), ERROR_SUCCESS);
    else
        key = open_key(key_name_of(identity(0).id));
    NCryptBufferDesc params{0, 0, nullptr};
    // Preset to 99 so a refusal can be seen to leave the size unwritten.
    DWORD size = 99;
    // NCRYPT_SILENT_FLAG is passed in every case and changes none of the outcomes.
    EXPECT_THAT(table().ExportKey(provider, key, c.export_key, c.blob_type,
                                  c.param_list ? &params : nullptr, nullptr, 0, &size,
                                  NCRYPT_SILENT_FLAG),
                StatusIs(c.status));
    EXPECT_EQ(size, 99u);
    // Every case is decided from the arguments alone, so the server serves no request.
    EXPECT_EQ(server->requests_served(), 0u);
    ksp().free_key(provider, key);
}

// The empty key is checked before the blob type, so even type "x" gives NTE_BAD_KEY. Only the
// exact, case-sensitive "RSAPUBLICBLOB" is accepted. A null type or any parameter list gives
// NTE_INVALID_PARAMETER.
const export_check_case export_check_cases[] = {
    {"empty_key", true, 0, BCRYPT_RSAPUBLIC_BLOB, false, NTE_BAD_KEY},
    {"empty_key_before_blob_type", true, 0, u"x", false, NTE_BAD_KEY},
    {"export_key_handle", false, 5, BCRYPT_RSAPUBLIC_BLOB, false, NTE_NOT_SUPPORTED},
    {"generic_public_blob", false, 0, BCRYPT_PUBLIC_KEY_BLOB, false, NTE_BAD_TYPE},
    {"private_blob", false, 0, BCRYPT_RSAPRIVATE_BLOB, false, NTE_BAD_TYPE},
    {"lower_case_blob_type", false, 0, u"rsapublicblob", false, NTE_BAD_TYPE},
    {"blob_type_with_blank", false, 0, u"RSAPUBLICBLOB ", false, NTE_BAD_TYPE},
    {"null_blob_type", false, 0, nullptr, false, NTE_INVALID_PARAMETER},
    {"parameter_list", false, 0, BCRYPT_RSAPUBLIC_BLOB, true, NTE_INVALID_PARAMETER},
};
INSTANTIATE_TEST_SUITE_P(cases, export_check, testing::ValuesIn(export_check_cases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(export_key, entry_checks_handles_then_pointers)
{
    const NCRYPT_KEY_HANDLE key = open_key(u"0A");
    DWORD size = 0;
    const auto& t = table();
    EXPECT_EQ(t.ExportKey(0, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0),
              NTE_INVALID_HANDLE);
    // Handles are checked before pointers. A zero key with a null type and null size still gives
    // NTE_INVALID_HANDLE, while valid handles with a null size pointer give NTE_INVALID_PARAMETER.
    EXPECT_EQ(t.ExportKey(provider, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, 0),
              NTE_INVALID_HANDLE);
    EXPECT_EQ(t.ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, nullptr, 0),
              NTE_INVALID_PARAMETER);
    // Values that name no live object are refused, not followed.
    EXPECT_EQ(t.ExportKey(0x1234, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0),
              NTE_INVALID_HANDLE);
    EXPECT_EQ(
        t.ExportKey(provider, 0x1234, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0),
        NTE_INVALID_HANDLE);
    // Swapped arguments are refused because each handle must name a live object of its own kind.
    EXPECT_EQ(t.ExportKey(key, provider, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0),
              NTE_INVALID_HANDLE);
    ksp().free_key(provider, key);
    // Once freed, the key's value no longer names anything and is refused.
    EXPECT_EQ(t.ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0),
              NTE_INVALID_HANDLE);
    // None of the refused calls writes the size.
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(server->requests_served(), 0u);
}

// The first export fetches the certificate list once: connect, disconnect, then "stored 2
// certificate(s)". Later exports on the same provider handle, even for another key, reuse it,
// while a new provider handle fetches again.
TEST_F(export_key, fetches_once_per_provider_handle_and_logs_a_whole_call)
{
    const NCRYPT_KEY_HANDLE first = open_key(key_name_of(identity(0).id));
    const NCRYPT_KEY_HANDLE second = open_key(key_name_of(identity(1).id));
    world.lines();

    // The argument line logs the incoming 7, and the "[out]" line logs the 283 written by the
    // call.
    DWORD size = 7;
    // Filled with 0x30, so the first-byte line reads "blob: 48".
    std::vector<BYTE> blob(300, 0x30);
    ASSERT_EQ(table().ExportKey(provider, first, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(),
                                300, &size, 0),
              ERROR_SUCCESS);
    const auto fn = "ksp_export_key";
    EXPECT_THAT(
        world.lines(),
        ElementsAre(entry_line(fn, "call"), entry_line(fn, "provider: " + n(provider)),
                    entry_line(fn, "key: " + n(first)), entry_line(fn, "export key: 0"),
                    entry_line(fn, "blob type: RSAPUBLICBLOB"), entry_line(fn, "param list: null"),
                    entry_line(fn, "blob: 48"), entry_line(fn, "blob len in: 300"),
                    entry_line(fn, "blob len out: 7"), entry_line(fn, "flags: 0"),
                    line("ipc_client", "connect", "call"), line("ipc_client", "disconnect", "call"),
                    line("provider", "get_public_key", "stored 2 certificate(s)"),
                    entry_line(fn, "[out] blob len out: 283"), entry_line(fn, "result: 0")));
    // Waits until the server has recorded the request, so the count checked below is settled.
    server->wait_served(1);

    std::vector<BYTE> again;
    EXPECT_EQ(ksp().export_public_blob(provider, first, again), ERROR_SUCCESS);
    EXPECT_EQ(ksp().export_public_blob(provider, second, again), ERROR_SUCCESS);
    EXPECT_EQ(server->requests_served(), 1u);
    // No "stored" line appears, which shows no second fetch took place.
    EXPECT_THAT(world.lines(), testing::Not(testing::Contains(testing::HasSubstr("stored"))));

    NCRYPT_PROV_HANDLE other = 0;
    ASSERT_EQ(ksp().open_provider(other), ERROR_SUCCESS);
    EXPECT_EQ(ksp().export_public_blob(other, second, again), ERROR_SUCCESS);
    server->wait_served(2);
    EXPECT_EQ(server->requests_served(), 2u);
    ksp().free_provider(other);
    ksp().free_key(provider, first);
    ksp().free_key(provider, second);
}

TEST_F(export_key, a_failed_fetch_is_tried_again)
{
    const NCRYPT_KEY_HANDLE key = open_key(key_name_of(identity(0).id));
    // With the server gone, the fetch fails with NTE_DEVICE_NOT_FOUND. The size is unchanged, and
    // the "[out]" line shows the caller's 5.
    server.reset(); // no pipe
    world.lines();
    DWORD size = 5;
    EXPECT_EQ(
        table().ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0),
        NTE_DEVICE_NOT_FOUND);
    EXPECT_EQ(size, 5u);
    const auto lines = world.lines();
    EXPECT_THAT(lines, testing::Contains(testing::StartsWith(
                           line("provider", "export_key", "exception | what(): "))));
    EXPECT_THAT(lines, testing::Contains(entry_line("ksp_export_key", "[out] blob len out: 5")));

    // Restarts the server in the same runtime directory. Because the earlier failure was not
    // cached, the next export fetches again and succeeds.
    server.emplace(world.runtime_dir());
    std::vector<BYTE> blob;
    EXPECT_EQ(ksp().export_public_blob(provider, key, blob), ERROR_SUCCESS);
    ksp().free_key(provider, key);
}

TEST_F(export_key, an_empty_list_is_cached_and_matches_nothing)
{
    // An empty list is a successful fetch and is cached. After the server answers normally again,
    // the export still fails, and there is still only one request.
    server->answer_certificates({});
    const NCRYPT_KEY_HANDLE key = open_key(u"0A");
    DWORD size = 5;
    // No certificate matches the key, so the export gives NTE_FAIL and logs "no certificate found
    // for key".
    EXPECT_EQ(
        table().ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0),
        NTE_FAIL);
    const auto lines = world.lines();
    EXPECT_THAT(lines,
                testing::Contains(line("provider", "get_public_key", "stored 0 certificate(s)")));
    EXPECT_THAT(lines, testing::Contains(line("provider", "export_key",
                                              "exception | what(): no certificate found for key")));
    server->answer_normally();
    EXPECT_EQ(
        table().ExportKey(provider, key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0),
        NTE_FAIL);
    EXPECT_EQ(server->requests_served(), 1u);
    ksp().free_key(provider, key);
}

TEST_F(export_key, a_name_of_no_certificate_fails)
{
    // "0A1B" is the id of neither default identity, so the lookup fails.
    const NCRYPT_KEY_HANDLE key = open_key(u"0A1B");
    std::vector<BYTE> blob;
    EXPECT_EQ(ksp().export_public_blob(provider, key, blob), NTE_FAIL);
    EXPECT_THAT(world.lines(),
                testing::Contains(line("provider", "export_key",
                                       "exception | what(): no certificate found for key")));
    ksp().free_key(provider, key);
}

TEST_F(export_key, the_first_of_two_equal_ids_wins)
{
    // Both certificates have id 07, and the one listed first supplies the modulus {1, 1}.
    server->answer_certificates({make_cert(bytes_of({7}), bytes_of({1, 1}), bytes_of({3})),
                                 make_cert(bytes_of({7}), bytes_of({2, 2}), bytes_of({3}))});
    const NCRYPT_KEY_HANDLE key = open_key(u"07");
    std::vector<BYTE> blob;
    ASSERT_EQ(ksp().export_public_blob(provider, key, blob), ERROR_SUCCESS);
    EXPECT_EQ(cng_router::parse_rsa_public_blob(blob).modulus, (std::vector<BYTE>{1, 1}));
    ksp().free_key(provider, key);
}

} // namespace
