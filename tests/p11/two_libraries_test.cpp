// Both libraries in one process with logging on: each logs under its own
// name into the one queue, and neither unload order nor process exit with
// both still loaded crashes. Every run happens in a child process, so that
// the libraries' load, unload and exit steps are the child's own.
#include <cstdlib>
#include <iomanip>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cryptoki.h"
#include <boost/dll/shared_library.hpp>
#include <gtest/gtest.h>

#include "cng_router.h"
#include "digest_info.h"
#include "log_collector.h"
#include "stand_in_server.h"
#include "test_env.h"

namespace {

enum class ending { p11_unloaded_first, ksp_unloaded_first, exit_with_both_loaded };

std::string ending_name(ending e)
{
    switch (e) {
    case ending::p11_unloaded_first:
        return "p11_unloaded_first";
    case ending::ksp_unloaded_first:
        return "ksp_unloaded_first";
    case ending::exit_with_both_loaded:
        return "exit_with_both_loaded";
    }
    return "unknown";
}

std::ostream& operator<<(std::ostream& os, ending e)
{
    return os << ending_name(e);
}

// Exit codes of the child that name the step that failed.
enum child_failure : int {
    ksp_sign_failed = 10,
    p11_function_list_failed,
    p11_sign_failed,
    unexpected_exception,
};

void need(bool ok, child_failure code)
{
    if (!ok)
        std::_Exit(code);
}

std::u16string key_name(const std::vector<std::byte>& id)
{
    std::ostringstream hex;
    for (std::byte b : id)
        hex << std::uppercase << std::hex << std::setw(2) << std::setfill('0')
            << static_cast<int>(b);
    const std::string text = hex.str();
    return {text.begin(), text.end()};
}

void sign_through_ksp(const cng_router::key_storage& ksp, const standin::identity& id)
{
    NCRYPT_PROV_HANDLE provider = 0;
    NCRYPT_KEY_HANDLE key = 0;
    std::vector<BYTE> hash(32, 0x42);
    std::vector<BYTE> signature;
    need(ksp.open_provider(provider) == 0 && ksp.open_key(provider, key_name(id.id), key) == 0 &&
             ksp.sign_hash(provider, key, cng_router::padding::pkcs1, u"SHA256", hash, signature) ==
                 0 &&
             signature.size() == 256,
         ksp_sign_failed);
    ksp.free_key(provider, key);
    ksp.free_provider(provider);
}

// Leaves the module initialised with a session open, so that an exit with
// the library loaded has a module state to take down.
void sign_through_p11(CK_FUNCTION_LIST& p11)
{
    CK_ULONG slots = 0;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE tmpl{CKA_CLASS, &cls, sizeof cls};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
    std::vector<CK_BYTE> digest_info =
        test_support::sha256_digest_info<CK_BYTE>(std::vector<CK_BYTE>(32, 0x42));
    std::vector<CK_BYTE> signature(256);
    CK_ULONG length = signature.size();
    need(p11.C_Initialize(nullptr) == CKR_OK &&
             p11.C_GetSlotList(CK_TRUE, nullptr, &slots) == CKR_OK && slots == 1 &&
             p11.C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &session) == CKR_OK &&
             p11.C_FindObjectsInit(session, &tmpl, 1) == CKR_OK &&
             p11.C_FindObjects(session, &key, 1, &found) == CKR_OK && found == 1 &&
             p11.C_FindObjectsFinal(session) == CKR_OK &&
             p11.C_SignInit(session, &mech, key) == CKR_OK &&
             p11.C_Sign(session, digest_info.data(), digest_info.size(), signature.data(),
                        &length) == CKR_OK,
         p11_sign_failed);
}

// Kept reachable after the child's main work, so that an exit with both
// libraries loaded is no leak to the sanitizers. Volatile: the store must
// not be optimised away although nothing reads it.
struct loaded {
    std::unique_ptr<cng_router::key_storage> ksp;
    std::unique_ptr<boost::dll::shared_library> p11;
};
loaded* volatile kept = nullptr;

// The child: server, both libraries, a signature through each, then the
// ending under test; never returns.
[[noreturn]] void use_both_and_exit(const std::filesystem::path& runtime_dir, ending how)
{
    try {
        auto server = std::make_unique<standin::local_server>(runtime_dir);
        auto libs = std::make_unique<loaded>();
        libs->ksp = std::make_unique<cng_router::key_storage>(TESSARINE_KSP_PATH);
        libs->p11 = std::make_unique<boost::dll::shared_library>(
            TESSARINE_P11_MODULE_PATH,
            boost::dll::load_mode::rtld_now | boost::dll::load_mode::rtld_local);

        CK_FUNCTION_LIST* p11 = nullptr;
        need(libs->p11->get<CK_RV(CK_FUNCTION_LIST_PTR_PTR)>("C_GetFunctionList")(&p11) == CKR_OK &&
                 p11 != nullptr,
             p11_function_list_failed);

        sign_through_ksp(*libs->ksp, server->identities()[0]);
        sign_through_p11(*p11);

        switch (how) {
        case ending::p11_unloaded_first:
            p11->C_Finalize(nullptr);
            libs->p11.reset();
            libs->ksp.reset();
            break;
        case ending::ksp_unloaded_first:
            libs->ksp.reset();
            p11->C_Finalize(nullptr);
            libs->p11.reset();
            break;
        case ending::exit_with_both_loaded:
            kept = libs.release();
            break;
        }
        server.reset();
    } catch (...) {
        std::_Exit(unexpected_exception);
    }
    std::exit(0);
}

// The logger name of a decorated record and the file of its diagnostic line.
struct record_origin {
    std::string name;
    std::string file;
};

record_origin origin_of(const std::string& record)
{
    const std::string line = log_collector::strip_decoration(record);
    return {record.substr(0, record.find(" | ")), line.substr(0, line.find(' '))};
}

class p11_with_ksp : public testing::TestWithParam<ending> {};

TEST_P(p11_with_ksp, both_log_under_their_own_names_and_end_cleanly)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    testenv::temp_dir runtime;
    testenv::temp_dir config;
    testenv::scoped_env xdg_runtime("XDG_RUNTIME_DIR", runtime.path().string());
    testenv::scoped_env xdg_config("XDG_CONFIG_HOME", config.path().string());
    testenv::write_config(config.path(), testenv::logging_on);
    // Room for every record of the run: a full queue would drop some.
    log_collector queue(4096);

    EXPECT_EXIT(use_both_and_exit(runtime.path(), GetParam()), testing::ExitedWithCode(0), "");

    // Files that only one library contains say which name their lines carry.
    const std::map<std::string, std::string> owner = {
        {"cryptoki_main", "pkcs11"}, {"master", "pkcs11"},   {"session", "pkcs11"},
        {"ksp_main", "cngksp"},      {"provider", "cngksp"},
    };
    std::map<std::string, std::set<std::string>> lines_by_name;
    for (const std::string& record : queue.drain()) {
        const record_origin o = origin_of(record);
        ASSERT_TRUE(o.name == "pkcs11" || o.name == "cngksp") << record;
        if (const auto it = owner.find(o.file); it != owner.end()) {
            EXPECT_EQ(o.name, it->second) << record;
        }
        lines_by_name[o.name].insert(
            log_collector::without_line_number(log_collector::strip_decoration(record)));
    }
    for (const char* name : {"pkcs11", "cngksp"}) {
        const auto& lines = lines_by_name[name];
        EXPECT_TRUE(lines.count("dllmain (N) dll_process_attach | call\n")) << name;
        EXPECT_TRUE(lines.count("dllmain (N) dll_process_detach | call\n")) << name;
    }
    EXPECT_TRUE(lines_by_name["pkcs11"].count("cryptoki_main (N) C_Sign | result: 0\n"));
    EXPECT_TRUE(lines_by_name["cngksp"].count("ksp_main (N) ksp_sign_hash | result: 0\n"));
}

INSTANTIATE_TEST_SUITE_P(p11, p11_with_ksp,
                         testing::Values(ending::p11_unloaded_first, ending::ksp_unloaded_first,
                                         ending::exit_with_both_loaded),
                         [](const auto& info) { return ending_name(info.param); });

} // namespace
