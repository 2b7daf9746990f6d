// Object search and attribute reads through the exports, against the
// stand-in server's two certificates.
#include <algorithm>
#include <set>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "p11_fixture.h"

namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

// Each test gets one open session, h, on a token that is already present.
class p11_search : public p11test::with_token {
protected:
    void SetUp() override
    {
        with_token::SetUp();
        h = p11test::open_session();
    }

    // One C_FindObjects call with room for 16 handles, so more matches would be cut off; an empty
    // template matches every object.
    std::vector<CK_OBJECT_HANDLE> find(std::vector<CK_ATTRIBUTE> tmpl)
    {
        EXPECT_EQ(f.C_FindObjectsInit(h, tmpl.data(), tmpl.size()), CKR_OK);
        std::vector<CK_OBJECT_HANDLE> found(16);
        CK_ULONG n = 0;
        EXPECT_EQ(f.C_FindObjects(h, found.data(), found.size(), &n), CKR_OK);
        EXPECT_EQ(f.C_FindObjectsFinal(h), CKR_OK);
        found.resize(n);
        return found;
    }

    // Two calls: the first, with a null value, learns the length, the second fills a buffer of
    // that size.
    std::vector<CK_BYTE> read(CK_OBJECT_HANDLE o, CK_ATTRIBUTE_TYPE type)
    {
        CK_ATTRIBUTE a{type, nullptr, 0};
        EXPECT_EQ(f.C_GetAttributeValue(h, o, &a, 1), CKR_OK);
        std::vector<CK_BYTE> value(a.ulValueLen);
        a.pValue = value.data();
        EXPECT_EQ(f.C_GetAttributeValue(h, o, &a, 1), CKR_OK);
        return value;
    }

    // Copies the server's std::byte values into CK_BYTE for comparison.
    static std::vector<CK_BYTE> bytes(const std::vector<std::byte>& b)
    {
        return {reinterpret_cast<const CK_BYTE*>(b.data()),
                reinterpret_cast<const CK_BYTE*>(b.data()) + b.size()};
    }

    CK_SESSION_HANDLE h = 0;
};

TEST_F(p11_search, hands_out_every_object_once_from_the_end_of_the_list)
{
    ASSERT_EQ(f.C_FindObjectsInit(h, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE first[3], second[3];
    CK_ULONG n = 0;
    ASSERT_EQ(f.C_FindObjects(h, first, 3, &n), CKR_OK);
    // Four objects in all: three come from the first call, then one, then none.
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(f.C_FindObjects(h, second, 3, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_THAT((std::vector<CK_OBJECT_HANDLE>{first[0], first[1], first[2], second[0]}),
                UnorderedElementsAre(1, 2, 3, 4));
    ASSERT_EQ(f.C_FindObjects(h, second, 3, &n), CKR_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(f.C_FindObjectsFinal(h), CKR_OK);
    // A second final finds no search left to end.
    EXPECT_EQ(f.C_FindObjectsFinal(h), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(p11_search, certificate_and_key_of_one_certificate_have_consecutive_handles_and_one_id)
{
    const auto& ids = server->identities();
    // Handles 1 and 3 are certificates, and the key of each follows at the next handle.
    for (CK_OBJECT_HANDLE cert : {1ul, 3ul}) {
        EXPECT_EQ(read(cert, CKA_ID), read(cert + 1, CKA_ID));
        CK_OBJECT_CLASS cls = 0;
        CK_ATTRIBUTE a{CKA_CLASS, &cls, sizeof cls};
        ASSERT_EQ(f.C_GetAttributeValue(h, cert, &a, 1), CKR_OK);
        EXPECT_EQ(cls, CKO_CERTIFICATE);
        ASSERT_EQ(f.C_GetAttributeValue(h, cert + 1, &a, 1), CKR_OK);
        EXPECT_EQ(cls, CKO_PRIVATE_KEY);
    }
    // In the server's order.
    EXPECT_EQ(read(1, CKA_VALUE), bytes(ids[0].cert_der));
    EXPECT_EQ(read(3, CKA_VALUE), bytes(ids[1].cert_der));
    EXPECT_EQ(read(2, CKA_MODULUS), bytes(ids[0].modulus));
    EXPECT_EQ(read(4, CKA_PUBLIC_EXPONENT), bytes(ids[1].exponent));
}

TEST_F(p11_search, templates_select_by_class_and_label)
{
    CK_OBJECT_CLASS key = CKO_PRIVATE_KEY;
    EXPECT_THAT(find({{CKA_CLASS, &key, sizeof key}}), UnorderedElementsAre(2, 4));

    // A label is a certificate's attribute only, even with a key's id.
    auto id = bytes(server->identities()[1].id);
    // The label value is the identity's id, yet it matches only the certificate; the same bytes as
    // CKA_ID match both objects.
    EXPECT_THAT(find({{CKA_LABEL, id.data(), id.size()}}), ElementsAre(3));
    EXPECT_THAT(find({{CKA_ID, id.data(), id.size()}}), UnorderedElementsAre(3, 4));

    // The value's length differs from that of a CK_OBJECT_CLASS, so nothing matches even though
    // the first byte holds the class.
    CK_BYTE wide_class[16] = {CKO_PRIVATE_KEY};
    EXPECT_THAT(find({{CKA_CLASS, wide_class, sizeof wide_class}}), ElementsAre());
}

TEST_F(p11_search, one_search_at_a_time_per_session)
{
    CK_OBJECT_CLASS key = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE keys{CKA_CLASS, &key, sizeof key};
    ASSERT_EQ(f.C_FindObjectsInit(h, &keys, 1), CKR_OK);
    EXPECT_EQ(f.C_FindObjectsInit(h, nullptr, 0), CKR_OPERATION_ACTIVE);

    // A zero maximum hands out nothing and takes nothing away.
    CK_ULONG n = 7;
    EXPECT_EQ(f.C_FindObjects(h, nullptr, 0, &n), CKR_OK);
    EXPECT_EQ(n, 0u);
    CK_OBJECT_HANDLE found[4];
    // Both keys are still there, since the zero-maximum call took none.
    EXPECT_EQ(f.C_FindObjects(h, found, 4, &n), CKR_OK);
    EXPECT_EQ(n, 2u);

    // Another session searches on its own.
    const CK_SESSION_HANDLE other = p11test::open_session();
    EXPECT_EQ(f.C_FindObjectsInit(other, nullptr, 0), CKR_OK);
}

TEST_F(p11_search, inactive_search_leaves_the_count_alone)
{
    CK_OBJECT_HANDLE found[1];
    CK_ULONG n = 42;
    // A call that fails here must not write the count, so the preset 42 stays.
    EXPECT_EQ(f.C_FindObjects(h, found, 1, &n), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(n, 42u);
}

TEST_F(p11_search, attribute_reads_process_every_attribute_and_report_the_first_failure)
{
    // The buffer is too small for the certificate: the sentinel byte must stay, while the needed
    // length is still reported.
    CK_BYTE one[1] = {0xEE};
    CK_ATTRIBUTE tmpl[] = {
        {CKA_LABEL, nullptr, 0},
        {CKA_KEY_TYPE, nullptr, 0},
        {CKA_VALUE, one, sizeof one},
    };
    EXPECT_EQ(f.C_GetAttributeValue(h, 1, tmpl, 3), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(tmpl[0].ulValueLen, server->identities()[0].id.size());
    EXPECT_EQ(tmpl[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(tmpl[2].ulValueLen, server->identities()[0].cert_der.size());
    EXPECT_EQ(one[0], 0xEE);

    // An empty template succeeds; unknown handle 99 fails the whole call.
    EXPECT_EQ(f.C_GetAttributeValue(h, 1, nullptr, 0), CKR_OK);
    EXPECT_EQ(f.C_GetAttributeValue(h, 99, tmpl, 3), CKR_OBJECT_HANDLE_INVALID);
}

TEST_F(p11_search, the_certificate_list_crosses_the_pipe_once)
{
    // Two searches in two sessions and an attribute read cost one request in total, so the list is
    // kept across sessions.
    find({});
    const CK_SESSION_HANDLE other = p11test::open_session();
    CK_ATTRIBUTE a{CKA_ID, nullptr, 0};
    EXPECT_EQ(f.C_GetAttributeValue(other, 2, &a, 1), CKR_OK);
    find({});
    server->wait_served(1u);
    EXPECT_EQ(server->requests_served(), 1u);
}

TEST_F(p11_search, a_server_without_certificates_gives_an_empty_token)
{
    // An empty list is kept as well: both searches find nothing after a single request.
    server->answer_certificates({});
    EXPECT_THAT(find({}), ElementsAre());
    EXPECT_THAT(find({}), ElementsAre());
    server->wait_served(1u);
    EXPECT_EQ(server->requests_served(), 1u);
}

} // namespace
