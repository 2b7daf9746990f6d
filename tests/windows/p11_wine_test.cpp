// TessarineP11.dll (x64) under Wine: loaded by file name with LoadLibrary,
// its function list taken from C_GetFunctionList, and every call made
// through the Windows ABI (CK_ULONG 32 bits wide, structures packed to one
// byte) against the Linux stand-in behind the pipe relay, which verifies
// the signatures with OpenSSL.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "check_order_cases.h"
#include "cryptoki.h"
#include "digest_info.h"
#include "hex_text.h"
#include "p11_loaded_module.h"
#include "pipe_relay.h"
#include "server_error_cases.h"
#include "standin_control_client.h"
#include "standin_given.h"

namespace {

// Loaded by the global environment before the first test and destroyed after the last, so every
// test shares one loaded module.
std::unique_ptr<loaded_module> dll;

// C_GetSlotList with a null list and tokenPresent set writes the number of slots that hold a
// token. Starting at 9 makes a call that writes nothing stand out from the expected 0 or 1. The
// tests call this after each change to the pipe, before they look at slot or session state.
CK_ULONG refresh_presence(CK_FUNCTION_LIST& f)
{
    CK_ULONG count = 9;
    EXPECT_EQ(f.C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    return count;
}

// Tests only the CKF_TOKEN_PRESENT bit of slot 0's flags; a nonzero result converts to true.
bool token_present(CK_FUNCTION_LIST& f)
{
    CK_SLOT_INFO info;
    EXPECT_EQ(f.C_GetSlotInfo(0, &info), CKR_OK);
    return info.flags & CKF_TOKEN_PRESENT;
}

// 32 bytes counting up from seed; seed 0x30 gives 0x30 through 0x4F.
std::vector<CK_BYTE> some_hash(CK_BYTE seed)
{
    std::vector<CK_BYTE> hash(32);
    for (std::size_t i = 0; i < hash.size(); ++i)
        hash[i] = static_cast<CK_BYTE>(seed + i);
    return hash;
}

// Load in SetUp and FreeLibrary through loaded_module's destructor in TearDown bracket all tests
// in the program.
class p11_wine_environment : public testing::Environment {
public:
    void SetUp() override { dll = std::make_unique<loaded_module>(); }
    void TearDown() override { dll.reset(); }
};

// gtest takes ownership of the environment; the variable exists only so that registration runs
// during static initialization.
[[maybe_unused]] const auto* const environment =
    testing::AddGlobalTestEnvironment(new p11_wine_environment);

TEST(p11_wine_abi, the_function_list_is_packed_and_names_the_exports)
{
    auto& f = dll->functions();
    EXPECT_EQ(f.version.major, CRYPTOKI_VERSION_MAJOR);
    EXPECT_EQ(f.version.minor, CRYPTOKI_VERSION_MINOR);
    // The 68 pointers follow the two version bytes with no padding.
    const auto* first = reinterpret_cast<const unsigned char*>(&f.C_Initialize);
    // Offset 2 proves one-byte packing; with natural alignment, an x64 pointer would sit at offset
    // 8.
    EXPECT_EQ(first - reinterpret_cast<const unsigned char*>(&f), 2);
    // The first and last entries of the list must be the very functions the DLL exports under
    // those names.
    EXPECT_EQ(reinterpret_cast<const void*>(f.C_Initialize),
              reinterpret_cast<const void*>(GetProcAddress(dll->library(), "C_Initialize")));
    EXPECT_EQ(reinterpret_cast<const void*>(f.C_WaitForSlotEvent),
              reinterpret_cast<const void*>(GetProcAddress(dll->library(), "C_WaitForSlotEvent")));
}

using namespace p11test::check_order;

// Each order_case runs one export and carries its expected results when the module is not
// initialized, when no token is present and when one is.
class p11_wine_check_order : public testing::TestWithParam<order_case> {};

TEST_P(p11_wine_check_order, answers_in_every_state)
{
    ASSERT_TRUE(relay::standin_given());
    auto& f = dll->functions();
    const order_case& c = GetParam();
    // Handle 1 stands for a session in the states where none can be open; in the token-present
    // state the real handle h is used instead.
    constexpr CK_SESSION_HANDLE no_session = 1;

    // Depends on every earlier test having left the module finalized.
    EXPECT_EQ(c.run(f, no_session), c.not_initialized) << "before C_Initialize";
    ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
    // No relay runs at this point, so there is no pipe and no token.
    EXPECT_EQ(c.run(f, no_session), c.token_absent) << "token absent";
    {
        // Control and relay end at the closing brace, before C_Finalize.
        relay::standin_control control(relay::standin_control_port());
        control.send("normal");
        relay::pipe_relay pipe(relay::standin_tcp_port());
        ASSERT_EQ(refresh_presence(f), 1u);
        CK_SESSION_HANDLE h = 0;
        ASSERT_EQ(f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
        EXPECT_EQ(c.run(f, h), c.token_present) << "token present";
    }
    ASSERT_EQ(f.C_Finalize(nullptr), CKR_OK);
    // After C_Finalize the export must answer exactly as it did before C_Initialize.
    EXPECT_EQ(c.run(f, no_session), c.not_initialized) << "after C_Finalize";
}

INSTANTIATE_TEST_SUITE_P(exports, p11_wine_check_order, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

class p11_wine : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(relay::standin_given());
        control = std::make_unique<relay::standin_control>(relay::standin_control_port());
        control->send("normal");
        pipe = std::make_unique<relay::pipe_relay>(relay::standin_tcp_port());
        ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
        // Set only after C_Initialize succeeds, so TearDown finalizes only a module that this test
        // initialized.
        initialized = true;
        ASSERT_EQ(refresh_presence(f), 1u);
        ASSERT_EQ(f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    }
    // Finalizing leaves the module uninitialized, which the next SetUp and p11_wine_check_order's
    // first step both expect.
    void TearDown() override
    {
        if (initialized) {
            EXPECT_EQ(f.C_Finalize(nullptr), CKR_OK);
        }
        pipe.reset();
        if (control)
            control->send("normal");
    }

    // Two calls: the first, with a null pValue, learns the length; the second fills a buffer of
    // that size, which is then cut to the length returned.
    std::vector<CK_BYTE> attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
    {
        CK_ATTRIBUTE a{type, nullptr, 0};
        EXPECT_EQ(f.C_GetAttributeValue(h, object, &a, 1), CKR_OK) << type;
        std::vector<CK_BYTE> value(a.ulValueLen);
        a.pValue = value.data();
        EXPECT_EQ(f.C_GetAttributeValue(h, object, &a, 1), CKR_OK) << type;
        value.resize(a.ulValueLen);
        return value;
    }

    // A CK_ULONG attribute must come back as 4 bytes, the Windows width; std::min keeps the copy
    // within v.
    CK_ULONG ulong_attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type)
    {
        const auto value = attribute(object, type);
        EXPECT_EQ(value.size(), 4u) << type;
        CK_ULONG v = 0;
        std::memcpy(&v, value.data(), std::min<std::size_t>(value.size(), sizeof v));
        return v;
    }

    // Reads the module's device error code for session h.
    CK_ULONG device_error()
    {
        CK_SESSION_INFO info{};
        EXPECT_EQ(f.C_GetSessionInfo(h, &info), CKR_OK);
        return info.ulDeviceError;
    }

    // Filling with 0xCC shows whether a failed C_Sign wrote into the buffer; the signature is cut
    // to len only on success.
    CK_RV sign_initialized(const std::vector<CK_BYTE>& input, std::vector<CK_BYTE>& signature)
    {
        signature.assign(256, 0xCC);
        CK_ULONG len = static_cast<CK_ULONG>(signature.size());
        const CK_RV rv = f.C_Sign(h, const_cast<CK_BYTE*>(input.data()),
                                  static_cast<CK_ULONG>(input.size()), signature.data(), &len);
        if (rv == CKR_OK)
            signature.resize(len);
        return rv;
    }

    // Key handle 2 is identity 0's private key. m is taken by value so that its address stays
    // valid for the call.
    CK_RV sign(CK_MECHANISM m, const std::vector<CK_BYTE>& input, std::vector<CK_BYTE>& signature)
    {
        const CK_RV init = f.C_SignInit(h, &m, 2);
        return init != CKR_OK ? init : sign_initialized(input, signature);
    }

    // Reads the global dll when the fixture is constructed, after the environment has loaded it.
    CK_FUNCTION_LIST& f = dll->functions();
    std::unique_ptr<relay::standin_control> control;
    std::unique_ptr<relay::pipe_relay> pipe;
    bool initialized = false;
    CK_SESSION_HANDLE h = 0;
};

// Wine cannot list the pipe device, so what finds the server here is the
// wait on the pipe's name.
TEST_F(p11_wine, presence_follows_the_pipe_through_the_wait_on_its_name)
{
    // Session h reports slot 0, a read-only user state, only the serial flag and no device error.
    EXPECT_TRUE(token_present(f));
    CK_SESSION_INFO info;
    ASSERT_EQ(f.C_GetSessionInfo(h, &info), CKR_OK);
    EXPECT_EQ(info.slotID, 0u);
    EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION);
    EXPECT_EQ(info.ulDeviceError, 0u);

    // Every instance busy: the pipe is still there, and so is the token.
    pipe->hold_all_instances(true);
    // Busy instances leave the token present and the session usable.
    EXPECT_EQ(refresh_presence(f), 1u);
    EXPECT_EQ(f.C_GetSessionInfo(h, &info), CKR_OK);
    pipe->hold_all_instances(false);

    // Removing the pipe takes the token away, invalidates session h and refuses new sessions with
    // CKR_TOKEN_NOT_PRESENT.
    pipe.reset();
    EXPECT_EQ(refresh_presence(f), 0u);
    EXPECT_FALSE(token_present(f));
    EXPECT_EQ(f.C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID);
    CK_SESSION_HANDLE other = 0;
    EXPECT_EQ(f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &other),
              CKR_TOKEN_NOT_PRESENT);

    // With a new relay the token returns, and the new session gets the handle one past h rather
    // than reusing h.
    pipe = std::make_unique<relay::pipe_relay>(relay::standin_tcp_port());
    EXPECT_EQ(refresh_presence(f), 1u);
    EXPECT_EQ(f.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_OK);
    EXPECT_EQ(other, h + 1);
}

TEST_F(p11_wine, sessions_open_close_and_close_all)
{
    CK_SESSION_HANDLE second = 0;
    // CKF_RW_SESSION is requested, but the session's flags come back without it.
    ASSERT_EQ(f.C_OpenSession(0, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &second),
              CKR_OK);
    CK_SESSION_INFO info;
    ASSERT_EQ(f.C_GetSessionInfo(second, &info), CKR_OK);
    // The token is read-only and its user always logged in.
    EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION);
    EXPECT_EQ(f.C_CloseSession(second), CKR_OK);
    // Closing the same handle a second time finds no such session.
    EXPECT_EQ(f.C_CloseSession(second), CKR_SESSION_HANDLE_INVALID);
    // Closing every session of slot 0 also ends the fixture's session h; TearDown still finalizes.
    EXPECT_EQ(f.C_CloseAllSessions(0), CKR_OK);
    EXPECT_EQ(f.C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(p11_wine, objects_are_found_and_read_with_4_byte_values)
{
    ASSERT_EQ(f.C_FindObjectsInit(h, nullptr, 0), CKR_OK);
    CK_OBJECT_HANDLE found[8] = {};
    CK_ULONG n = 0;
    // An empty template matches all four objects: two certificates and two private keys.
    ASSERT_EQ(f.C_FindObjects(h, found, 8, &n), CKR_OK);
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(f.C_FindObjectsFinal(h), CKR_OK);

    // A template of one CK_ULONG value: the key's class.
    CK_OBJECT_CLASS key_class = CKO_PRIVATE_KEY;
    // sizeof key_class is 4 here, the Windows CK_ULONG width.
    CK_ATTRIBUTE only_keys{CKA_CLASS, &key_class, sizeof key_class};
    ASSERT_EQ(f.C_FindObjectsInit(h, &only_keys, 1), CKR_OK);
    CK_OBJECT_HANDLE keys[8] = {};
    ASSERT_EQ(f.C_FindObjects(h, keys, 8, &n), CKR_OK);
    // Only the two private keys match, in handle order: 2, then 4.
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(f.C_FindObjectsFinal(h), CKR_OK);

    for (int i = 0; i < 2; ++i) {
        const auto id = control->identity(i);
        // Identity i's certificate and key handles are 2i+1 and 2i+2: identity 0 gives 1 and 2,
        // identity 1 gives 3 and 4.
        const CK_OBJECT_HANDLE certificate = 2 * i + 1;
        const CK_OBJECT_HANDLE key = 2 * i + 2;
        EXPECT_EQ(keys[i], key);
        EXPECT_EQ(ulong_attribute(certificate, CKA_CLASS), CKO_CERTIFICATE) << i;
        EXPECT_EQ(ulong_attribute(certificate, CKA_CERTIFICATE_TYPE), CKC_X_509) << i;
        EXPECT_EQ(ulong_attribute(key, CKA_CLASS), CKO_PRIVATE_KEY) << i;
        EXPECT_EQ(ulong_attribute(key, CKA_KEY_TYPE), CKK_RSA) << i;
        // Certificate and key share the identity's CKA_ID.
        EXPECT_EQ(test_support::hex_text(attribute(certificate, CKA_ID)), id.id) << i;
        EXPECT_EQ(test_support::hex_text(attribute(key, CKA_ID)), id.id) << i;
        EXPECT_EQ(test_support::hex_text(attribute(key, CKA_MODULUS)), id.modulus) << i;
        EXPECT_EQ(test_support::hex_text(attribute(key, CKA_PUBLIC_EXPONENT)), id.exponent) << i;
    }
}

TEST_F(p11_wine, an_attribute_the_object_lacks_is_0xFFFFFFFF_long)
{
    static_assert(CK_UNAVAILABLE_INFORMATION == 0xFFFFFFFFul);
    CK_ULONG class_value = 0;
    CK_ATTRIBUTE template_[] = {{CKA_CLASS, &class_value, sizeof class_value},
                                {CKA_MODULUS, nullptr, 0}};
    // Object 1 is a certificate without CKA_MODULUS. The call reports CKR_ATTRIBUTE_TYPE_INVALID
    // yet still fills in the class it does have.
    EXPECT_EQ(f.C_GetAttributeValue(h, 1, template_, 2), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(class_value, CKO_CERTIFICATE);
    EXPECT_EQ(template_[0].ulValueLen, 4u);
    EXPECT_EQ(template_[1].ulValueLen, 0xFFFFFFFFul);

    // Too little room: told the length, in the same 4-byte field.
    CK_BYTE small[2];
    CK_ATTRIBUTE modulus{CKA_MODULUS, small, sizeof small};
    // Object 2's modulus needs 256 bytes, reported through the length field although the 2-byte
    // buffer is too small.
    EXPECT_EQ(f.C_GetAttributeValue(h, 2, &modulus, 1), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(modulus.ulValueLen, 256u);
}

TEST_F(p11_wine, an_rsa_pkcs_signature_of_a_sha256_digest_info_verifies_with_openssl)
{
    const auto hash = some_hash(0x30);
    std::vector<CK_BYTE> signature;
    ASSERT_EQ(sign({CKM_RSA_PKCS, nullptr, 0}, test_support::sha256_digest_info<CK_BYTE>(hash),
                   signature),
              CKR_OK);
    ASSERT_EQ(signature.size(), 256u);
    EXPECT_EQ(control->send("verify 0 pkcs1 sha256 " + test_support::hex_text(hash) + " " +
                            test_support::hex_text(signature)),
              "ok");
    EXPECT_THROW(control->send("verify 1 pkcs1 sha256 " + test_support::hex_text(hash) + " " +
                               test_support::hex_text(signature)),
                 std::runtime_error);
    // A successful signature leaves the device error at 0.
    EXPECT_EQ(device_error(), 0u);
}

TEST_F(p11_wine, an_rsa_pss_signature_verifies_with_openssl)
{
    const auto hash = some_hash(0x51);
    // SHA-256 hash, MGF1 with SHA-256 and a 32-byte salt, matching "pss sha256 32" in the verify
    // command.
    CK_RSA_PKCS_PSS_PARAMS params{CKM_SHA256, CKG_MGF1_SHA256, 32};
    std::vector<CK_BYTE> signature;
    ASSERT_EQ(sign({CKM_RSA_PKCS_PSS, &params, sizeof params}, hash, signature), CKR_OK);
    ASSERT_EQ(signature.size(), 256u);
    EXPECT_EQ(control->send("verify 0 pss sha256 32 " + test_support::hex_text(hash) + " " +
                            test_support::hex_text(signature)),
              "ok");
    EXPECT_THROW(control->send("verify 1 pss sha256 32 " + test_support::hex_text(hash) + " " +
                               test_support::hex_text(signature)),
                 std::runtime_error);
    // The parameters' size is the packed one: 12 bytes, not 16 or 24.
    CK_MECHANISM padded{CKM_RSA_PKCS_PSS, &params, 16};
    // Only the packed size of the parameters is accepted.
    EXPECT_EQ(f.C_SignInit(h, &padded, 2), CKR_MECHANISM_PARAM_INVALID);
}

TEST_F(p11_wine, server_errors_map_to_their_results_and_device_errors)
{
    const auto input = test_support::sha256_digest_info<CK_BYTE>(some_hash(0x42));
    CK_MECHANISM rsa_pkcs{CKM_RSA_PKCS, nullptr, 0};
    for (const auto& c : p11test::server_error_cases) {
        // Initialized again in each round because every error ends the signing operation, as
        // checked below.
        ASSERT_EQ(f.C_SignInit(h, &rsa_pkcs, 2), CKR_OK) << "code " << c.code;
        // The error mode is set between C_SignInit and C_Sign, so it is C_Sign that meets the
        // error.
        control->send("error " + std::to_string(c.code) + " refused");
        std::vector<CK_BYTE> signature;
        EXPECT_EQ(sign_initialized(input, signature), c.rv) << "code " << c.code;
        // A refused signature leaves all 256 bytes at 0xCC.
        EXPECT_EQ(signature, std::vector<CK_BYTE>(256, 0xCC)) << "code " << c.code;
        EXPECT_EQ(device_error(), c.device_error) << "code " << c.code;
        // A server error must not read as a missing token.
        EXPECT_TRUE(token_present(f)) << "code " << c.code;
        // The signature ended with the error.
        EXPECT_EQ(sign_initialized(input, signature), CKR_OPERATION_NOT_INITIALIZED)
            << "code " << c.code;
        control->send("normal");
    }
    control->send("normal");
    std::vector<CK_BYTE> signature;
    // After the error rounds, a normal signature succeeds and clears the device error.
    EXPECT_EQ(sign({CKM_RSA_PKCS, nullptr, 0}, input, signature), CKR_OK);
    EXPECT_EQ(device_error(), 0u);
}

} // namespace
