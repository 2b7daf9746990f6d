/*
 * Loads the cryptoki shared library from the build folder once per process and hands out its
 * function list. Before the load, the runtime and configuration folders are pointed at temporary
 * directories. The first call of module() decides the load and its options; unload_module() drops
 * the library so that the next call of module() loads it again. The other helpers wrap common
 * PKCS#11 calls in gtest expectations, list and look up exports, and hash and verify signatures
 * with OpenSSL, so tests can check the library's output on their own.
 */
#include "p11_module.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include <boost/dll/shared_library.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "digest_info.h"
#include "test_env.h"

namespace p11test {

namespace {

std::filesystem::path library_path()
{
    return testenv::build_dir() / "dll_cryptoki" / "libTessarineP11.so";
}

// The surroundings stay for the whole process: the pipe name is fixed when
// the library first uses it.
struct surroundings {
    testenv::temp_dir runtime;
    testenv::temp_dir config;
    // Members are built in declaration order, so both temporary folders exist before their paths
    // are put into the environment.
    testenv::scoped_env runtime_env{"XDG_RUNTIME_DIR", runtime.path().string()};
    testenv::scoped_env config_env{"XDG_CONFIG_HOME", config.path().string()};
};

surroundings& env()
{
    // Built on the first call and kept until the process exits; unload_module leaves it in place,
    // so a reload sees the same folders.
    static surroundings s;
    return s;
}

std::optional<boost::dll::shared_library>& library()
{
    // Empty means not loaded; unload_module resets it.
    static std::optional<boost::dll::shared_library> lib;
    return lib;
}

// Points into the loaded library, so it is cleared together with it.
CK_FUNCTION_LIST* functions = nullptr;

} // namespace

CK_FUNCTION_LIST& module(const module_options& options)
{
    if (!library()) {
        // Sets the XDG variables before the library is loaded and can read them.
        env();
        // Written only on the load itself; the logging option of any later call has no effect.
        if (options.logging)
            testenv::write_config(env().config.path(), testenv::logging_on);
        // rtld_now resolves every symbol during dlopen, so a missing dependency fails here;
        // rtld_local keeps the library's symbols out of the global lookup scope.
        library().emplace(library_path().string(),
                          boost::dll::load_mode::rtld_now | boost::dll::load_mode::rtld_local);
        auto& get_list = library()->get<CK_RV(CK_FUNCTION_LIST_PTR_PTR)>("C_GetFunctionList");
        // A CKR_OK with a null list is rejected as well.
        if (get_list(&functions) != CKR_OK || !functions)
            throw std::runtime_error("C_GetFunctionList failed");
    }
    return *functions;
}

void unload_module()
{
    // Destroying the shared_library unloads it; functions is nulled so that module() loads it
    // again.
    library().reset();
    functions = nullptr;
}

void* export_address(const std::string& name)
{
    module();
    // The function type given to get only serves the lookup; the address of the returned reference
    // is the export's address.
    return reinterpret_cast<void*>(&library()->get<void()>(name));
}

std::vector<std::string> exported_names()
{
    // The dynamic symbol table, as the loader sees it.
    const std::string command =
        "nm -D --defined-only --format=posix '" + library_path().string() + "'";
    // The deleter runs pclose, which waits for nm to exit.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("cannot run nm");
    std::vector<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string entry(line);
        // In POSIX format the symbol name is the first field, ended by a space.
        names.push_back(entry.substr(0, entry.find(' ')));
    }
    return names;
}

const std::filesystem::path& runtime_dir()
{
    return env().runtime.path();
}

std::unique_ptr<standin::local_server> start_server(int keys)
{
    return std::make_unique<standin::local_server>(runtime_dir(), keys);
}

CK_ULONG refresh_presence()
{
    CK_ULONG count = 0;
    EXPECT_EQ(module().C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    return count;
}

CK_SESSION_HANDLE open_session()
{
    CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
    EXPECT_EQ(module().C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    return h;
}

CK_ULONG device_error(CK_SESSION_HANDLE h)
{
    CK_SESSION_INFO info{};
    EXPECT_EQ(module().C_GetSessionInfo(h, &info), CKR_OK);
    return info.ulDeviceError;
}

std::vector<CK_BYTE> digest(const char* name, const std::string& text)
{
    // Sized for the largest digest, then trimmed to the real length, e.g. 32 bytes for SHA256.
    std::vector<CK_BYTE> out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    if (!EVP_Digest(text.data(), text.size(), out.data(), &length, EVP_get_digestbyname(name),
                    nullptr))
        throw std::runtime_error("EVP_Digest failed");
    out.resize(length);
    return out;
}

std::vector<CK_BYTE> sha256_digest_info(const std::string& text)
{
    // Hashes the text, then wraps the hash in a DigestInfo.
    return test_support::sha256_digest_info<CK_BYTE>(digest("SHA256", text));
}

namespace {

struct ctx_free {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};

} // namespace

bool verify_pkcs1(const standin::identity& id, const std::vector<CK_BYTE>& digest_info,
                  const std::vector<CK_BYTE>& signature)
{
    std::unique_ptr<EVP_PKEY_CTX, ctx_free> ctx(EVP_PKEY_CTX_new(id.key.get(), nullptr));
    // Any failed setup step gives false. With no digest set, PKCS#1 v1.5 verification compares the
    // whole recovered payload with digest_info, so callers pass the full DigestInfo, not a bare
    // hash.
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
           EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest_info.data(),
                           digest_info.size()) == 1;
}

bool verify_pss(const standin::identity& id, const char* hash,
                const std::vector<CK_BYTE>& hash_value, const std::vector<CK_BYTE>& signature)
{
    // The same hash serves the signature and MGF1, and the salt is as long as the hash, e.g. 32
    // bytes for SHA256.
    const EVP_MD* md = EVP_get_digestbyname(hash);
    std::unique_ptr<EVP_PKEY_CTX, ctx_free> ctx(EVP_PKEY_CTX_new(id.key.get(), nullptr));
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
           EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) == 1 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), EVP_MD_get_size(md)) == 1 &&
           EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), hash_value.data(),
                           hash_value.size()) == 1;
}

} // namespace p11test
