// Checks against a certificate's public key, with OpenSSL.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cng.h"
#include "cng_router.h"

// The certificate's RSA modulus and public exponent, big-endian, no leading zero.
struct certificate_numbers {
    std::vector<BYTE> modulus;
    std::vector<BYTE> exponent;
};
certificate_numbers numbers_of_certificate(const std::vector<std::byte>& cert_der);

// "SHA1", "SHA256", "SHA384" or "SHA512": the hash of data.
std::vector<BYTE> digest(const std::string& hash_name, const std::string& data);

// Verifies a signature over hash with the certificate's public key; PSS with
// MGF1 of the same hash and a salt as long as the hash.
bool verify_signature(const std::vector<std::byte>& cert_der, cng_router::padding scheme,
                      const std::string& hash_name, const std::vector<BYTE>& hash,
                      const std::vector<BYTE>& signature);
