// tessarine-ksp-wine-demo: what an application does through CNG, as a
// Windows program under Wine: serves the local server's pipe through a relay
// to the Linux stand-in, loads TessarineKSP.dll by file name, finds a key by
// its certificate, exports its public key and signs a SHA-256 hash with
// PKCS#1 v1.5 and PSS.
//
//   tessarine-ksp-wine-demo DIR     (TESSARINE_STANDIN_TCP_PORT set)
//
// Reads DIR/hash-sha256.bin (the hash to sign: this build has no OpenSSL,
// the caller hashes) and writes DIR/public-key.blob (the RSAPUBLICBLOB as
// exported), DIR/signature-pkcs1.bin and DIR/signature-pss.bin, which the
// caller verifies with the openssl command.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cng_router.h"
#include "hex_text.h"
#include "ipc_client.h"
#include "pipe_relay.h"
#include "standin_control_client.h"

namespace {

using cng_router::padding;

std::vector<BYTE> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::vector<BYTE>& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void check(SECURITY_STATUS status, const char* what)
{
    if (status != ERROR_SUCCESS)
        throw cng_router::status_error(what, status);
}

int run(const std::filesystem::path& dir)
{
    const std::vector<BYTE> hash = read_file(dir / "hash-sha256.bin");
    if (hash.size() != 32)
        throw std::runtime_error("hash-sha256.bin holds no SHA-256 hash");
    if (relay::standin_tcp_port() == 0)
        throw std::runtime_error("TESSARINE_STANDIN_TCP_PORT is not set");
    relay::pipe_relay pipe(relay::standin_tcp_port());

    cng_router::key_storage ksp(std::filesystem::path("TessarineKSP.dll"));
    std::cout << "  loaded TessarineKSP.dll, key storage interface "
              << ksp.table().Version.MajorVersion << "." << ksp.table().Version.MinorVersion
              << "\n";
    NCRYPT_PROV_HANDLE provider = 0;
    check(ksp.open_provider(provider), "OpenProvider");
    std::vector<BYTE> name;
    check(ksp.get_property(provider, 0, u"Name", name), "GetProviderProperty");
    std::cout << "  provider: " << cng_router::parse_wide_property(name) << "\n";

    // The key names come with the certificates, as a certificate store
    // would hand them to the application.
    ipc::stream store;
    store.exceptions(std::ios_base::failbit | std::ios_base::badbit);
    const auto certs = get_certificates(store);
    if (certs.empty())
        throw std::runtime_error("the local server holds no certificate");
    const auto key_name =
        test_support::hex_text(certs.front().id.data, test_support::hex_case::upper);
    std::cout << "  key name: " << key_name << "\n";

    NCRYPT_KEY_HANDLE key = 0;
    check(ksp.open_key(provider, std::u16string(key_name.begin(), key_name.end()), key), "OpenKey");
    std::vector<BYTE> blob;
    check(ksp.export_public_blob(provider, key, blob), "ExportKey");
    std::cout << "  exported RSAPUBLICBLOB: " << blob.size() << " bytes -> public-key.blob\n";
    write_file(dir / "public-key.blob", blob);

    for (const auto& [scheme, file] : {std::pair{padding::pkcs1, "signature-pkcs1.bin"},
                                       std::pair{padding::pss, "signature-pss.bin"}}) {
        std::vector<BYTE> signature;
        check(ksp.sign_hash(provider, key, scheme, u"SHA256", hash, signature), "SignHash");
        write_file(dir / file, signature);
        std::cout << "  signed SHA-256 hash with "
                  << (scheme == padding::pkcs1 ? "PKCS#1 v1.5" : "PSS") << ": " << signature.size()
                  << " bytes -> " << file << "\n";
    }
    check(ksp.free_key(provider, key), "FreeKey");
    check(ksp.free_provider(provider), "FreeProvider");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: tessarine-ksp-wine-demo DIR\n";
        return 2;
    }
    try {
        return run(argv[1]);
    } catch (const std::exception& e) {
        std::cerr << "tessarine-ksp-wine-demo: " << e.what() << "\n";
        return 1;
    }
}
