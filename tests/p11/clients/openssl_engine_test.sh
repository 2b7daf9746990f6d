#!/usr/bin/env bash
# OpenSSL's PKCS#11 engine (libp11) signs through the module with a key that
# a PKCS#11 URI names: PKCS#1 v1.5 and PSS, both verified by openssl against
# the server's certificate.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/common.sh"

export PKCS11_MODULE_PATH="$MODULE"

start_server --keys 2
public_key "$certs/cert-1.pem" >"$work/pub1.pem"
uri_id=$(cert_id "$certs/cert-1.pem" | sed 's/../%&/g')
key_uri="pkcs11:token=Tessarine%20Marlox;id=$uri_id;type=private"
printf 'the document the application signs\n' >"$work/data.txt"

engine_sign() {
    openssl dgst -engine pkcs11 -keyform engine -sign "$key_uri" -sha256 "$@" \
        -out "$work/sig.bin" "$work/data.txt" 2>"$work/err.txt" >/dev/null || {
        cat "$work/err.txt" >&2
        fail "openssl dgst -engine pkcs11 -sign $*"
    }
    [ "$(stat -c %s "$work/sig.bin")" -eq 256 ] || fail "the signature is not 256 bytes"
}

engine_sign
openssl dgst -sha256 -verify "$work/pub1.pem" -signature "$work/sig.bin" "$work/data.txt" >/dev/null ||
    fail "the PKCS#1 v1.5 signature of the engine does not verify"
pass "openssl dgst -engine pkcs11 -sha256 (PKCS#1 v1.5), verified"

engine_sign -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1
openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:-1 \
    -verify "$work/pub1.pem" -signature "$work/sig.bin" "$work/data.txt" >/dev/null ||
    fail "the PSS signature of the engine does not verify"
pass "openssl dgst -engine pkcs11 -sha256 PSS (salt = hash length), verified"
