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
#include "ksp_demo_steps.h"
#include "pipe_relay.h"
#include "standin_control_client.h"

namespace {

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

int run(const std::filesystem::path& dir)
{
    const std::vector<BYTE> hash = read_file(dir / "hash-sha256.bin");
    if (hash.size() != 32)
        throw std::runtime_error("hash-sha256.bin holds no SHA-256 hash");
    if (relay::standin_tcp_port() == 0)
        throw std::runtime_error("TESSARINE_STANDIN_TCP_PORT is not set");
    relay::pipe_relay pipe(relay::standin_tcp_port());

    cng_router::key_storage ksp(std::filesystem::path("TessarineKSP.dll"));
    const ksp_demo::opened_key opened = ksp_demo::open_first_key(ksp, "TessarineKSP.dll");
    const auto& blob = opened.public_blob;
    std::cout << "  exported RSAPUBLICBLOB: " << blob.size() << " bytes -> public-key.blob\n";
    write_file(dir / "public-key.blob", blob);

    ksp_demo::sign_and_close(ksp, opened, hash,
                             [&](const std::filesystem::path& file, const std::vector<BYTE>& sig) {
                                 write_file(dir / file, sig);
                             });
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
