// The steps the CNG demos share, each printed as it is taken: what an
// application does to find a key by its certificate and sign with it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cng_router.h"

namespace ksp_demo {

// Throws cng_router::status_error naming the call when status is a failure.
void check(SECURITY_STATUS status, const char* what);

struct opened_key {
    NCRYPT_PROV_HANDLE provider = 0;
    NCRYPT_KEY_HANDLE key = 0;
    std::vector<BYTE> public_blob; // the RSAPUBLICBLOB as exported
};

// Prints the loaded library's file name and interface version; opens the
// provider and prints its name; takes the key name of the local
// server's first certificate, as a certificate store would hand it to the
// application; opens that key and exports its public key.
opened_key open_first_key(cng_router::key_storage& ksp, const std::string& library_name);

// Signs a SHA-256 hash with PKCS#1 v1.5 and with PSS, hands each signature
// to `keep` under its file name ("signature-pkcs1.bin", "signature-pss.bin")
// and prints a line for it; then frees the key and the provider.
using signature_sink =
    std::function<void(const std::filesystem::path& file, const std::vector<BYTE>& signature)>;
void sign_and_close(cng_router::key_storage& ksp, const opened_key& opened,
                    const std::vector<BYTE>& sha256_hash, const signature_sink& keep);

} // namespace ksp_demo
