/*
 * Carries out the lookup and signing an application performs through a key storage provider,
 * printing each step. open_first_key opens the provider, names a key after the first certificate
 * the local server lists, opens that key and exports its public blob. sign_and_close then signs
 * with the key twice and frees both handles. Every call goes through check, so a failing call
 * throws and no later step runs on a handle that was never opened.
 */
#include "ksp_demo_steps.h"

#include <iostream>
#include <stdexcept>
#include <utility>

#include "hex_text.h"
#include "ipc_client.h"

namespace ksp_demo {

using cng_router::padding;

void check(SECURITY_STATUS status, const char* what)
{
    if (status != ERROR_SUCCESS)
        throw cng_router::status_error(what, status);
}

opened_key open_first_key(cng_router::key_storage& ksp, const std::string& library_name)
{
    std::cout << "  loaded " << library_name << ", key storage interface "
              << ksp.table().Version.MajorVersion << "." << ksp.table().Version.MinorVersion
              << "\n";
    opened_key opened;
    check(ksp.open_provider(opened.provider), "OpenProvider");
    std::vector<BYTE> name;
    check(ksp.get_property(opened.provider, 0, u"Name", name), "GetProviderProperty");
    std::cout << "  provider: " << cng_router::parse_wide_property(name) << "\n";

    ipc::stream store;
    // With failbit and badbit set, a failed read or write on the stream throws instead of passing
    // unnoticed.
    store.exceptions(std::ios_base::failbit | std::ios_base::badbit);
    const auto certs = ipc::get_certificates(store);
    if (certs.empty())
        throw std::runtime_error("the local server holds no certificate");
    // The key name is the certificate id's bytes as uppercase hex, two digits a byte: an id {0x0a,
    // 0xff} gives "0AFF".
    const auto key_name =
        test_support::hex_text(certs.front().id.data, test_support::hex_case::upper);
    std::cout << "  key name: " << key_name << "\n";

    // The ASCII hex digits widen byte for byte into the UTF-16 name that OpenKey takes.
    check(
        ksp.open_key(opened.provider, std::u16string(key_name.begin(), key_name.end()), opened.key),
        "OpenKey");
    check(ksp.export_public_blob(opened.provider, opened.key, opened.public_blob), "ExportKey");
    return opened;
}

void sign_and_close(cng_router::key_storage& ksp, const opened_key& opened,
                    const std::vector<BYTE>& sha256_hash, const signature_sink& keep)
{
    // PKCS#1 v1.5 goes first, then PSS. A failed SignHash throws before keep sees that signature.
    for (const auto& [scheme, file] : {std::pair{padding::pkcs1, "signature-pkcs1.bin"},
                                       std::pair{padding::pss, "signature-pss.bin"}}) {
        std::vector<BYTE> signature;
        check(ksp.sign_hash(opened.provider, opened.key, scheme, u"SHA256", sha256_hash, signature),
              "SignHash");
        keep(file, signature);
        std::cout << "  signed SHA-256 hash with "
                  << (scheme == padding::pkcs1 ? "PKCS#1 v1.5" : "PSS") << ": " << signature.size()
                  << " bytes -> " << file << "\n";
    }
    // The key handle is freed before the provider handle that opened it.
    check(ksp.free_key(opened.provider, opened.key), "FreeKey");
    check(ksp.free_provider(opened.provider), "FreeProvider");
}

} // namespace ksp_demo
