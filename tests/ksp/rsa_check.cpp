/*
 * Gives tests an OpenSSL view of a certificate's RSA key that does not depend on the provider
 * under test. DER bytes are parsed into an X509 and its public key is taken out. From that key,
 * either the modulus and exponent are read as big-endian bytes, or a signature over a given hash
 * is verified. Hashing and verifying share one name-to-digest lookup, so a name other than SHA1,
 * SHA256, SHA384 or SHA512 throws std::invalid_argument. Each OpenSSL object is held by a
 * unique_ptr whose deleter calls the matching free function, so a throw on failure leaves nothing
 * allocated.
 */
#include "rsa_check.h"

#include <memory>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace {

// One deleter for each OpenSSL type used with unique_ptr below, each calling that type's free
// function.
struct x509_free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
struct pkey_free {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct ctx_free {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};
struct bn_free {
    void operator()(BIGNUM* b) const noexcept { BN_free(b); }
};

// Parses the buffer as one DER certificate and returns its public key. The certificate is freed on
// return, while X509_get_pubkey gives the key its own reference.
std::unique_ptr<EVP_PKEY, pkey_free> public_key_of(const std::vector<std::byte>& cert_der)
{
    const auto* p = reinterpret_cast<const unsigned char*>(cert_der.data());
    std::unique_ptr<X509, x509_free> cert(
        d2i_X509(nullptr, &p, static_cast<long>(cert_der.size())));
    if (!cert)
        throw std::runtime_error("not a DER certificate");
    std::unique_ptr<EVP_PKEY, pkey_free> key(X509_get_pubkey(cert.get()));
    if (!key)
        throw std::runtime_error("certificate without a public key");
    return key;
}

// Reads the named parameter ("n" or "e" here) as a BIGNUM and writes it big-endian with no leading
// zero bytes, since BN_num_bytes counts only significant bytes. For example, exponent 65537 gives
// {0x01, 0x00, 0x01}. A key without the parameter throws.
std::vector<BYTE> bn_bytes(EVP_PKEY* key, const char* name)
{
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        throw std::runtime_error("not an RSA key");
    // Takes ownership of the BIGNUM that EVP_PKEY_get_bn_param allocated.
    std::unique_ptr<BIGNUM, bn_free> bn(raw);
    std::vector<BYTE> bytes(static_cast<std::size_t>(BN_num_bytes(bn.get())));
    BN_bn2bin(bn.get(), bytes.data());
    return bytes;
}

const EVP_MD* md_of(const std::string& hash_name)
{
    if (hash_name == "SHA1")
        return EVP_sha1();
    if (hash_name == "SHA256")
        return EVP_sha256();
    if (hash_name == "SHA384")
        return EVP_sha384();
    if (hash_name == "SHA512")
        return EVP_sha512();
    throw std::invalid_argument("unknown hash " + hash_name);
}

} // namespace

certificate_numbers numbers_of_certificate(const std::vector<std::byte>& cert_der)
{
    const auto key = public_key_of(cert_der);
    return {bn_bytes(key.get(), "n"), bn_bytes(key.get(), "e")};
}

std::vector<BYTE> digest(const std::string& hash_name, const std::string& data)
{
    // Sized for the largest digest, then shrunk to what EVP_Digest wrote: 32 bytes for SHA256, 64
    // for SHA512.
    std::vector<BYTE> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &size, md_of(hash_name), nullptr) != 1)
        throw std::runtime_error("digest failed");
    out.resize(size);
    return out;
}

// Set-up failures throw, while a signature that does not match only gives false, because any
// result of EVP_PKEY_verify other than 1 counts as a rejection.
bool verify_signature(const std::vector<std::byte>& cert_der, cng_router::padding scheme,
                      const std::string& hash_name, const std::vector<BYTE>& hash,
                      const std::vector<BYTE>& signature)
{
    const auto key = public_key_of(cert_der);
    std::unique_ptr<EVP_PKEY_CTX, ctx_free> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    // Looked up before the context is checked, so an unknown hash name throws invalid_argument
    // even when the context could not be made.
    const EVP_MD* md = md_of(hash_name);
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1)
        throw std::runtime_error("verify set-up failed");
    if (scheme == cng_router::padding::pss) {
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), static_cast<int>(hash.size())) != 1)
            throw std::runtime_error("PSS set-up failed");
    } else if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        // Any scheme other than pss is verified as PKCS#1 v1.5.
        throw std::runtime_error("PKCS#1 set-up failed");
    }
    return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), hash.data(),
                           hash.size()) == 1;
}
