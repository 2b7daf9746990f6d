// Keys, certificates and signatures of the stand-in local server (OpenSSL).
#include "stand_in_server.h"

#include <list>
#include <mutex>
#include <stdexcept>
#include <string>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

namespace standin {

namespace {

[[noreturn]] void fail(const std::string& what)
{
    const unsigned long e = ERR_get_error();
    char text[256] = "";
    if (e != 0)
        ERR_error_string_n(e, text, sizeof(text));
    throw std::runtime_error("stand-in server: " + what + (e != 0 ? ": " : "") + text);
}

struct x509_free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
struct bn_free {
    void operator()(BIGNUM* b) const noexcept { BN_free(b); }
};
struct ctx_free {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};
struct bio_free {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};

// encode gets a pointer to a null pointer, so the i2d function allocates the output itself and
// returns its length. A length of zero or less is a failure. The bytes are copied out and then
// released with OPENSSL_free.
template <class F> std::vector<std::byte> der_of(F&& encode)
{
    unsigned char* out = nullptr;
    const int n = encode(&out);
    if (n <= 0)
        fail("DER encoding");
    std::vector<std::byte> v(reinterpret_cast<std::byte*>(out),
                             reinterpret_cast<std::byte*>(out) + n);
    OPENSSL_free(out);
    return v;
}

// BN_bn2bin writes big-endian bytes with no leading zeros, so the public exponent 65537 becomes
// the three bytes 01 00 01.
std::vector<std::byte> bn_param(EVP_PKEY* key, const char* name)
{
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1)
        fail("reading the RSA public key");
    std::unique_ptr<BIGNUM, bn_free> bn(raw);
    std::vector<std::byte> v(static_cast<std::size_t>(BN_num_bytes(bn.get())));
    BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(v.data()));
    return v;
}

// Makes a 2048-bit RSA key and a self-issued certificate signed with that same key using SHA-256.
// The serial is 0x1000 + number, so identity 1 gets 0x1001 and each identity's serial differs. The
// certificate is valid from 24 hours before creation until ten years after it. Version value 2 is
// X.509 v3, since the field counts from zero.
identity make_identity(int number)
{
    identity id;
    id.key.reset(EVP_RSA_gen(2048), evp_pkey_free{});
    if (!id.key)
        fail("generating an RSA key");

    std::unique_ptr<X509, x509_free> cert(X509_new());
    if (!cert)
        fail("X509_new");
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x1000 + number);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const std::string cn = "Tessarine Test Key " + std::to_string(number);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Valmorex"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // Issuer and subject are the same name, so the certificate is self-issued.
    X509_set_issuer_name(cert.get(), name);
    if (X509_set_pubkey(cert.get(), id.key.get()) != 1 ||
        X509_sign(cert.get(), id.key.get(), EVP_sha256()) <= 0)
        fail("signing the certificate");

    // The certificate and its issuer name, subject name and serial INTEGER are each stored as DER.
    id.cert_der = der_of([&](unsigned char** p) { return i2d_X509(cert.get(), p); });
    id.issuer = der_of(
        [&](unsigned char** p) { return i2d_X509_NAME(X509_get_issuer_name(cert.get()), p); });
    id.subject = der_of(
        [&](unsigned char** p) { return i2d_X509_NAME(X509_get_subject_name(cert.get()), p); });
    id.serial = der_of(
        [&](unsigned char** p) { return i2d_ASN1_INTEGER(X509_get_serialNumber(cert.get()), p); });
    id.modulus = bn_param(id.key.get(), OSSL_PKEY_PARAM_RSA_N);
    id.exponent = bn_param(id.key.get(), OSSL_PKEY_PARAM_RSA_E);

    // The id is the 20-byte SHA-1 of the DER SubjectPublicKeyInfo.
    const auto spki = der_of([&](unsigned char** p) { return i2d_PUBKEY(id.key.get(), p); });
    id.id.resize(SHA_DIGEST_LENGTH);
    SHA1(reinterpret_cast<const unsigned char*>(spki.data()), spki.size(),
         reinterpret_cast<unsigned char*>(id.id.data()));
    return id;
}

// Accepts only these four names. Any other throws, and the server's answer turns that into an
// error response carrying this text.
const EVP_MD* md_by_name(const std::string& name)
{
    if (name == "sha1")
        return EVP_sha1();
    if (name == "sha256")
        return EVP_sha256();
    if (name == "sha384")
        return EVP_sha384();
    if (name == "sha512")
        return EVP_sha512();
    throw std::runtime_error("stand-in server: unknown hash \"" + name + "\"");
}

} // namespace

ipc::cert identity::to_cert() const
{
    // Fields go in the order id, DER certificate, issuer, serial, subject, modulus, exponent,
    // which is the same order encode_response writes a certificate's buffers.
    return ipc::cert{{id}, {cert_der}, {issuer}, {serial}, {subject}, {modulus}, {exponent}};
}

std::string identity::cert_pem() const
{
    // Parses the stored DER again and writes PEM into a memory BIO. BIO_get_mem_data points into
    // the BIO's memory, so the string copies the data before the BIO is freed.
    const auto* p = reinterpret_cast<const unsigned char*>(cert_der.data());
    std::unique_ptr<X509, x509_free> cert(
        d2i_X509(nullptr, &p, static_cast<long>(cert_der.size())));
    std::unique_ptr<BIO, bio_free> bio(BIO_new(BIO_s_mem()));
    if (!cert || !bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1)
        fail("PEM encoding");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

const std::vector<identity>& test_identities(int n)
{
    // RSA key generation is slow: one cache per process, grown on demand.
    static std::mutex lock;
    static std::vector<identity> cache;
    // Identity k is always made with number k, so a given index has the same key for the whole
    // process. Each distinct n gets its own vector holding the first n identities, and asking for
    // that n again returns the same vector. std::list never moves its elements, so every reference
    // handed out stays valid as more views are added.
    static std::list<std::vector<identity>> views; // stable prefixes handed out
    std::lock_guard guard(lock);
    while (static_cast<int>(cache.size()) < n)
        cache.push_back(make_identity(static_cast<int>(cache.size()) + 1));
    for (const auto& v : views)
        if (static_cast<int>(v.size()) == n)
            return v;
    return views.emplace_back(cache.begin(), cache.begin() + n);
}

std::vector<std::byte> sign(EVP_PKEY* key, const ipc::mechanism& m,
                            const std::vector<std::byte>& data)
{
    // For PSS, mgf must start with "mgf1", and the rest names the MGF1 hash: "mgf1sha256" gives
    // sha256. The salt length is passed to OpenSSL unchanged.
    std::unique_ptr<EVP_PKEY_CTX, ctx_free> ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1)
        fail("EVP_PKEY_sign_init");
    if (const auto* pss = boost::get<ipc::mechanism_pkcs1_pss>(&m)) {
        const EVP_MD* md = md_by_name(pss->hash_alg);
        const std::string mgf = pss->mgf;
        if (mgf.rfind("mgf1", 0) != 0)
            throw std::runtime_error("stand-in server: unknown mask generation \"" + mgf + "\"");
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md_by_name(mgf.substr(4))) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), pss->salt_len) != 1)
            fail("PSS parameters");
    } else {
        // The data is a complete DigestInfo: pad and sign it as it is.
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
            fail("PKCS#1 v1.5 padding");
    }
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t len = 0;
    // The first call, with a null output, asks for the largest possible length. The second call
    // writes the signature, and the resize keeps only the length it reports.
    if (EVP_PKEY_sign(ctx.get(), nullptr, &len, in, data.size()) != 1)
        fail("EVP_PKEY_sign");
    std::vector<std::byte> sig(len);
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in,
                      data.size()) != 1)
        fail("EVP_PKEY_sign");
    sig.resize(len);
    return sig;
}

} // namespace standin
