// tessarine-ksp-demo: what an application does through CNG, against a
// running local server: open the provider, find a key by its certificate,
// export its public key and sign a SHA-256 hash with PKCS#1 v1.5 and PSS.
//
//   tessarine-ksp-demo OUT_DIR [LIBRARY]
//
// Writes OUT_DIR/message.txt, OUT_DIR/public-key.pem (from the exported
// blob), OUT_DIR/signature-pkcs1.bin and OUT_DIR/signature-pss.bin, so that
// the caller can verify them with the openssl command.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "cng_router.h"
#include "ksp_demo_steps.h"
#include "rsa_check.h"

namespace {

// Truncates any earlier file. The stream state is checked once, after the write, and this also
// catches a file that could not be opened, because writing to an unopened stream sets its fail
// state.
void write_file(const std::filesystem::path& path, const void* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// The PEM public key of an RSA public key blob's modulus and exponent.
std::string public_key_pem(const cng_router::rsa_public_numbers& numbers)
{
    // BN_bin2bn reads the blob's modulus and exponent bytes as big-endian unsigned numbers. A null
    // result is caught by the check below, along with a null builder.
    std::unique_ptr<BIGNUM, decltype(&BN_free)> n(
        BN_bin2bn(numbers.modulus.data(), static_cast<int>(numbers.modulus.size()), nullptr),
        BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> e(
        BN_bin2bn(numbers.exponent.data(), static_cast<int>(numbers.exponent.size()), nullptr),
        BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                          OSSL_PARAM_BLD_free);
    // The builder refers to n and e until OSSL_PARAM_BLD_to_param runs, so both stay alive to the
    // end of the function.
    if (!n || !e || !build ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
        throw std::runtime_error("cannot build the public key");
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    // EVP_PKEY_PUBLIC_KEY selects only the public part, so n and e are all the key needs.
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        throw std::runtime_error("cannot build the public key");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1)
        throw std::runtime_error("cannot write the public key");
    // The memory BIO keeps ownership of data. The returned string copies the size bytes before bio
    // is freed at return.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

int run(const std::filesystem::path& out_dir, const std::filesystem::path& library)
{
    // Creates OUT_DIR and any missing parents. A directory that already exists is not an error.
    std::filesystem::create_directories(out_dir);
    cng_router::key_storage ksp(library);
    const ksp_demo::opened_key opened = ksp_demo::open_first_key(ksp, library.filename().string());
    const auto& blob = opened.public_blob;
    // The printed bit count is the modulus byte length times eight, e.g. a 256-byte modulus shows
    // as a 2048-bit modulus.
    const auto numbers = cng_router::parse_rsa_public_blob(blob);
    std::cout << "  exported RSAPUBLICBLOB: " << blob.size() << " bytes, "
              << numbers.modulus.size() * 8 << "-bit modulus\n";
    const std::string pem = public_key_pem(numbers);
    write_file(out_dir / "public-key.pem", pem.data(), pem.size());

    const std::string message = "Signed through TessarineKSP by the CNG router stand-in.\n";
    // The message file holds exactly the bytes hashed next, so a verifier can hash the file to
    // check the signatures.
    write_file(out_dir / "message.txt", message.data(), message.size());
    const auto hash = digest("SHA256", message);
    // Each signature comes back through the callback with a file name, which is joined to out_dir.
    // A failed write throws out of run.
    ksp_demo::sign_and_close(ksp, opened, hash,
                             [&](const std::filesystem::path& file, const std::vector<BYTE>& sig) {
                                 write_file(out_dir / file, sig.data(), sig.size());
                             });
    // Failures never reach this return: they leave run as exceptions, and main turns them into
    // exit code 1.
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 marks a usage error, apart from 1 for a failed run.
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: tessarine-ksp-demo OUT_DIR [LIBRARY]\n";
        return 2;
    }
    try {
        // Without a second argument, the library path compiled in as TESSARINE_KSP_LIBRARY is
        // used.
        return run(argv[1], argc == 3 ? std::filesystem::path(argv[2])
                                      : std::filesystem::path(TESSARINE_KSP_LIBRARY));
    } catch (const std::exception& e) {
        std::cerr << "tessarine-ksp-demo: " << e.what() << "\n";
        return 1;
    }
}
