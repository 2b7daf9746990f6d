// What the library, its slot, its token and its mechanisms say of themselves.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "p11_module.h"

namespace {

using p11test::module;
using testing::ElementsAre;

// Builds the string from all N bytes of the fixed-width field, with no stop at a zero byte, so the
// blank padding PKCS#11 puts in these fields is part of every comparison.
template <std::size_t N> std::string text(const CK_UTF8CHAR (&field)[N])
{
    return std::string(reinterpret_cast<const char*>(field), N);
}

// Right-pads s with spaces to width n, matching how the fixed-width info fields are filled; s must
// be no longer than n.
std::string padded(const std::string& s, std::size_t n)
{
    return s + std::string(n - s.size(), ' ');
}

// Listed in the slot order of CK_FUNCTION_LIST, 68 names in all, so index i names the i-th
// function pointer; the same array also serves as the exact set of names the library must export.
const char* const pkcs11_functions[] = {
    "C_Initialize",
    "C_Finalize",
    "C_GetInfo",
    "C_GetFunctionList",
    "C_GetSlotList",
    "C_GetSlotInfo",
    "C_GetTokenInfo",
    "C_GetMechanismList",
    "C_GetMechanismInfo",
    "C_InitToken",
    "C_InitPIN",
    "C_SetPIN",
    "C_OpenSession",
    "C_CloseSession",
    "C_CloseAllSessions",
    "C_GetSessionInfo",
    "C_GetOperationState",
    "C_SetOperationState",
    "C_Login",
    "C_Logout",
    "C_CreateObject",
    "C_CopyObject",
    "C_DestroyObject",
    "C_GetObjectSize",
    "C_GetAttributeValue",
    "C_SetAttributeValue",
    "C_FindObjectsInit",
    "C_FindObjects",
    "C_FindObjectsFinal",
    "C_EncryptInit",
    "C_Encrypt",
    "C_EncryptUpdate",
    "C_EncryptFinal",
    "C_DecryptInit",
    "C_Decrypt",
    "C_DecryptUpdate",
    "C_DecryptFinal",
    "C_DigestInit",
    "C_Digest",
    "C_DigestUpdate",
    "C_DigestKey",
    "C_DigestFinal",
    "C_SignInit",
    "C_Sign",
    "C_SignUpdate",
    "C_SignFinal",
    "C_SignRecoverInit",
    "C_SignRecover",
    "C_VerifyInit",
    "C_Verify",
    "C_VerifyUpdate",
    "C_VerifyFinal",
    "C_VerifyRecoverInit",
    "C_VerifyRecover",
    "C_DigestEncryptUpdate",
    "C_DecryptDigestUpdate",
    "C_SignEncryptUpdate",
    "C_DecryptVerifyUpdate",
    "C_GenerateKey",
    "C_GenerateKeyPair",
    "C_WrapKey",
    "C_UnwrapKey",
    "C_DeriveKey",
    "C_SeedRandom",
    "C_GenerateRandom",
    "C_GetFunctionStatus",
    "C_CancelFunction",
    "C_WaitForSlotEvent",
};

TEST(p11_function_list, leads_to_the_exports_of_the_same_names)
{
    CK_FUNCTION_LIST& f = module();
    CK_FUNCTION_LIST_PTR again = nullptr;
    // Asking the returned table for the function list again must give back the very same table,
    // not a copy.
    ASSERT_EQ(f.C_GetFunctionList(&again), CKR_OK);
    EXPECT_EQ(again, &f);
    EXPECT_EQ(f.version.major, 2);
    EXPECT_EQ(f.version.minor, 40);

    // The layout the loop relies on: the 2-byte version, then 6 bytes of padding on a target with
    // 8-byte pointers, then 68 pointers with nothing between them.
    static_assert(sizeof(CK_FUNCTION_LIST) == sizeof(CK_VERSION) + 6 + 68 * sizeof(void*));
    const auto* slots = reinterpret_cast<const char*>(&f.C_Initialize);
    for (std::size_t i = 0; i < std::size(pkcs11_functions); ++i) {
        void* entry;
        // Each pointer is read out as raw bytes by offset from C_Initialize, instead of through
        // its member's function type, so one loop can walk every slot.
        std::memcpy(&entry, slots + i * sizeof(void*), sizeof entry);
        EXPECT_EQ(entry, p11test::export_address(pkcs11_functions[i])) << pkcs11_functions[i];
    }
}

TEST(p11_function_list, the_library_exports_exactly_the_pkcs11_functions)
{
    module();
    const auto names = p11test::exported_names();
    // Compared as sets, so order plays no part, but an extra export or a missing one fails the
    // test.
    const std::set<std::string> exported(names.begin(), names.end());
    const std::set<std::string> expected(std::begin(pkcs11_functions), std::end(pkcs11_functions));
    EXPECT_EQ(exported, expected);
}

// Every test here starts with a fresh C_Initialize and must end with a C_Finalize that succeeds,
// so no module state carries over between tests.
class p11_initialised : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK); }
    void TearDown() override { EXPECT_EQ(f.C_Finalize(nullptr), CKR_OK); }

    CK_FUNCTION_LIST& f = module();
};

TEST_F(p11_initialised, library_info)
{
    CK_INFO info;
    ASSERT_EQ(f.C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 40);
    EXPECT_EQ(text(info.manufacturerID), padded("Valmorex", 32));
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(text(info.libraryDescription), padded("Tessarine Marlox PKCS#11", 32));
    EXPECT_EQ(info.libraryVersion.major, 1);
    EXPECT_EQ(info.libraryVersion.minor, 0);
}

TEST(p11_library_info, untouched_before_initialisation)
{
    CK_INFO info;
    // Filling info with 0xAB bytes beforehand shows whether the call wrote anything.
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(module().C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    // ~0ul / 0xFF is 0x0101…01, and multiplying by 0xAB gives 0xABAB…AB, the memset pattern, so an
    // equal flags field means C_GetInfo left the structure alone.
    EXPECT_EQ(info.flags, ~0ul / 0xFF * 0xAB);
}

struct slot_count_case {
    CK_BBOOL token_present_argument;
    bool server_running;
    CK_ULONG count;
};

class p11_slot_count : public p11_initialised,
                       public testing::WithParamInterface<slot_count_case> {};

// The server, when started, lives only for this test; it is destroyed when the unique_ptr goes out
// of scope.
TEST_P(p11_slot_count, counts_the_slot_as_the_flag_says)
{
    const auto& c = GetParam();
    std::unique_ptr<standin::local_server> server;
    if (c.server_running)
        server = p11test::start_server();
    CK_ULONG count = 99;
    ASSERT_EQ(f.C_GetSlotList(c.token_present_argument, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, c.count);
}

// An argument of 2 counts like CK_FALSE, giving 1 with or without a server, so only CK_TRUE itself
// limits the list to a present token.
INSTANTIATE_TEST_SUITE_P(
    slot_list, p11_slot_count,
    testing::Values(slot_count_case{CK_TRUE, true, 1}, slot_count_case{CK_TRUE, false, 0},
                    slot_count_case{CK_FALSE, true, 1}, slot_count_case{CK_FALSE, false, 1},
                    slot_count_case{2, true, 1}, slot_count_case{2, false, 1}));

TEST_F(p11_initialised, slot_list_fills_the_callers_array)
{
    CK_SLOT_ID slots[5] = {7, 7, 7, 7, 7};
    CK_ULONG count = 0;
    // A non-null array with count 0 is too small: count is set to the 1 slot needed and the array
    // is not written.
    EXPECT_EQ(f.C_GetSlotList(CK_FALSE, slots, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(slots[0], 7u);

    count = 5;
    EXPECT_EQ(f.C_GetSlotList(CK_FALSE, slots, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    // With room for 5, only the first entry becomes slot 0; the rest keep their 7s.
    EXPECT_THAT(slots, ElementsAre(0, 7, 7, 7, 7));
}

TEST_F(p11_initialised, slot_list_with_a_list_finds_a_running_server_at_once)
{
    // Clients such as p11-kit never ask with a null list first.
    auto server = p11test::start_server();
    CK_SLOT_ID slots[1] = {7};
    CK_ULONG count = 1;
    // The single call with a list both finds the server and fills the slot, and the C_GetTokenInfo
    // below shows the token counts as present afterwards.
    EXPECT_EQ(f.C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(slots[0], 0u);
    CK_TOKEN_INFO info;
    EXPECT_EQ(f.C_GetTokenInfo(0, &info), CKR_OK);
}

TEST_F(p11_initialised, slot_list_with_a_list_and_no_server_lists_nothing)
{
    CK_SLOT_ID slots[1] = {7};
    CK_ULONG count = 1;
    // With no server, count drops to 0 and the caller's array keeps its 7.
    EXPECT_EQ(f.C_GetSlotList(CK_TRUE, slots, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(slots[0], 7u);
}

TEST_F(p11_initialised, slot_info_follows_token_presence_without_refreshing_it)
{
    CK_SLOT_INFO info;
    auto server = p11test::start_server();
    // Starting the server alone does not set CKF_TOKEN_PRESENT here: C_GetSlotInfo reports the
    // presence last recorded and does not look again.
    ASSERT_EQ(f.C_GetSlotInfo(0, &info), CKR_OK);
    EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE);
    EXPECT_EQ(text(info.slotDescription), padded("Tessarine Marlox", 64));
    EXPECT_EQ(text(info.manufacturerID), padded("Valmorex", 32));
    EXPECT_EQ(info.hardwareVersion.major, 1);
    EXPECT_EQ(info.firmwareVersion.major, 1);

    // Only after an explicit presence refresh does the slot report the token as present.
    p11test::refresh_presence();
    ASSERT_EQ(f.C_GetSlotInfo(0, &info), CKR_OK);
    EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_TOKEN_PRESENT);
}

TEST_F(p11_initialised, token_info)
{
    auto server = p11test::start_server();
    p11test::refresh_presence();
    // The three sessions are left open on purpose, so ulSessionCount below reads 3; the fixture's
    // C_Finalize ends them.
    for (int i = 0; i < 3; ++i)
        p11test::open_session();
    CK_TOKEN_INFO info;
    ASSERT_EQ(f.C_GetTokenInfo(0, &info), CKR_OK);
    EXPECT_EQ(text(info.label), padded("Tessarine Marlox", 32));
    EXPECT_EQ(text(info.manufacturerID), padded("Valmorex", 32));
    EXPECT_EQ(text(info.model), std::string(16, ' '));
    EXPECT_EQ(text(info.serialNumber), std::string(16, ' '));
    EXPECT_EQ(text(info.utcTime), "0000000000000000");
    // Write-protected, protected authentication path, and initialised: the
    // last is what lets standard clients use the token at all.
    EXPECT_EQ(info.flags, 0x502u);
    EXPECT_EQ(info.ulMaxSessionCount, CK_EFFECTIVELY_INFINITE);
    EXPECT_EQ(info.ulSessionCount, 3u);
    EXPECT_EQ(info.ulMaxRwSessionCount, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulRwSessionCount, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulMaxPinLen, 0u);
    EXPECT_EQ(info.ulMinPinLen, 0u);
    EXPECT_EQ(info.ulTotalPublicMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulFreePublicMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulTotalPrivateMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.ulFreePrivateMemory, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(info.hardwareVersion.major, 1);
    EXPECT_EQ(info.firmwareVersion.minor, 0);
}

TEST_F(p11_initialised, mechanisms)
{
    auto server = p11test::start_server();
    p11test::refresh_presence();

    CK_ULONG count = 0;
    ASSERT_EQ(f.C_GetMechanismList(0, nullptr, &count), CKR_OK);
    // With a null list, only the count of 2 mechanisms comes back.
    EXPECT_EQ(count, 2u);

    CK_MECHANISM_TYPE list[3] = {9, 9, 9};
    count = 1;
    // A list of room 1 is too small: count is raised to 2 and none of the three entries is
    // written.
    EXPECT_EQ(f.C_GetMechanismList(0, list, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    EXPECT_THAT(list, ElementsAre(9, 9, 9));

    count = 3;
    EXPECT_EQ(f.C_GetMechanismList(0, list, &count), CKR_OK);
    // With room for 3, only the first two entries are written and the third keeps its 9.
    EXPECT_THAT(list, ElementsAre(CKM_RSA_PKCS, CKM_RSA_PKCS_PSS, 9));

    for (CK_MECHANISM_TYPE type : {CKM_RSA_PKCS, CKM_RSA_PKCS_PSS}) {
        CK_MECHANISM_INFO info{};
        ASSERT_EQ(f.C_GetMechanismInfo(0, type, &info), CKR_OK);
        EXPECT_EQ(info.ulMinKeySize, 2048u);
        EXPECT_EQ(info.ulMaxKeySize, 2048u);
        EXPECT_EQ(info.flags, CKF_HW | CKF_SIGN);
    }
}

TEST_F(p11_initialised, mechanism_list_of_an_absent_token_keeps_the_count)
{
    CK_ULONG count = 17;
    // With no server the token is absent, and the caller's count of 17 is left as it was.
    EXPECT_EQ(f.C_GetMechanismList(0, nullptr, &count), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(count, 17u);
}

} // namespace
