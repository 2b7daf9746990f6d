// The module as an application meets it: loaded with dlopen, reached only
// through C_GetFunctionList, with its own pipe namespace and configuration
// folder for the whole test process.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cryptoki.h"

#include "stand_in_server.h"

namespace p11test {

struct module_options {
    bool logging = false;
};

// Loads the library on first use (the options of the first call count: the
// library decides about logging when it is loaded) and keeps it loaded.
CK_FUNCTION_LIST& module(const module_options& options = {});

// Unloads the library (the detach step runs); module() loads it again.
void unload_module();

// The address of an export looked up by name, as a loader would.
void* export_address(const std::string& name);

// The names the library exports.
std::vector<std::string> exported_names();

// The pipe namespace of this process.
const std::filesystem::path& runtime_dir();

std::unique_ptr<standin::local_server> start_server(int keys = 2);

// C_GetSlotList with a null list: the refresh of token presence.
CK_ULONG refresh_presence();

CK_SESSION_HANDLE open_session();

// The session's device error: the code of the last failed server call.
CK_ULONG device_error(CK_SESSION_HANDLE h);

// A DigestInfo (RFC 8017) of the SHA-256 hash of text.
std::vector<CK_BYTE> sha256_digest_info(const std::string& text);
std::vector<CK_BYTE> digest(const char* name, const std::string& text);

// Verifies a signature with the identity's key as a relying party would.
bool verify_pkcs1(const standin::identity& id, const std::vector<CK_BYTE>& digest_info,
                  const std::vector<CK_BYTE>& signature);
bool verify_pss(const standin::identity& id, const char* hash,
                const std::vector<CK_BYTE>& hash_value, const std::vector<CK_BYTE>& signature);

} // namespace p11test
