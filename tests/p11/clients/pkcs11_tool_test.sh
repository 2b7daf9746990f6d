#!/usr/bin/env bash
# OpenSC's pkcs11-tool against the module and the stand-in local server with
# two RSA-2048 keys: information, objects, certificates and signatures, every
# signature checked by openssl against the server's certificate.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/common.sh"

# expect_line FILE TEXT: FILE holds a line that contains TEXT.
expect_line() {
    grep -qF -- "$2" "$1" || {
        cat "$1" >&2
        fail "no line with '$2'"
    }
}

start_server --keys 2
id1=$(cert_id "$certs/cert-1.pem")
id2=$(cert_id "$certs/cert-2.pem")
public_key "$certs/cert-1.pem" >"$work/pub1.pem"

# --- information -----------------------------------------------------------
p11 --show-info >"$work/info.txt"
expect_line "$work/info.txt" "Cryptoki version 2.40"
expect_line "$work/info.txt" "Manufacturer     Valmorex"
expect_line "$work/info.txt" "Library          Tessarine Marlox PKCS#11 (ver 1.0)"
pass "--show-info"

p11 --list-slots >"$work/slots.txt"
expect_line "$work/slots.txt" "Slot 0 (0x0): Tessarine Marlox"
expect_line "$work/slots.txt" "token label        : Tessarine Marlox"
expect_line "$work/slots.txt" "token manufacturer : Valmorex"
expect_line "$work/slots.txt" "token flags        : PIN pad present, token initialized, readonly"
pass "--list-slots"

p11 --list-mechanisms >"$work/mechs.txt"
expect_line "$work/mechs.txt" "RSA-PKCS, keySize={2048,2048}, hw, sign"
expect_line "$work/mechs.txt" "RSA-PKCS-PSS, keySize={2048,2048}, hw, sign"
[ "$(grep -c keySize "$work/mechs.txt")" -eq 2 ] || fail "more than two mechanisms"
pass "--list-mechanisms"

# --- objects ---------------------------------------------------------------
p11 --list-objects >"$work/objects.txt"
[ "$(grep -c '^Certificate Object; type = X.509 cert' "$work/objects.txt")" -eq 2 ] ||
    fail "not two certificates: $(cat "$work/objects.txt")"
[ "$(grep -c '^Private Key Object; RSA' "$work/objects.txt")" -eq 2 ] ||
    fail "not two private keys: $(cat "$work/objects.txt")"
for id in "$id1" "$id2"; do
    [ "$(grep -ciE "^ *ID: *$id\$" "$work/objects.txt")" -eq 2 ] ||
        fail "certificate and key do not both carry the id $id"
done
pass "--list-objects"

for n in 1 2; do
    id_var="id$n"
    p11 --read-object --type cert --id "${!id_var}" -o "$work/read-$n.der" >/dev/null
    cmp -s "$work/read-$n.der" "$certs/cert-$n.der" || fail "certificate $n differs from the server's DER"
done
pass "--read-object --type cert (both equal to the server's DER)"

# --- signatures ------------------------------------------------------------
# The server signs with its first key, so every signature is checked against
# the first certificate.
printf 'the document the application signs\n' >"$work/data.txt"

for hash in sha256 sha1; do
    digest_info "$hash" "$work/data.txt" "$work/di-$hash.bin"
    p11 --sign --id "$id1" -m RSA-PKCS -i "$work/di-$hash.bin" -o "$work/sig-$hash.bin" 2>"$work/err.txt" ||
        fail "RSA-PKCS over a $hash DigestInfo: $(cat "$work/err.txt")"
    [ "$(stat -c %s "$work/sig-$hash.bin")" -eq 256 ] || fail "the $hash signature is not 256 bytes"
    openssl dgst -"$hash" -verify "$work/pub1.pem" -signature "$work/sig-$hash.bin" "$work/data.txt" >/dev/null ||
        fail "the RSA-PKCS $hash signature does not verify"
    pass "--sign -m RSA-PKCS over a $hash DigestInfo, verified by openssl"
done

for bits in 256 384 512; do
    hash="sha$bits"
    salt=$((bits / 8))
    openssl dgst -"$hash" -binary "$work/data.txt" >"$work/hash-$hash.bin"
    p11 --sign --id "$id1" -m RSA-PKCS-PSS --hash-algorithm "SHA$bits" --mgf "MGF1-SHA$bits" \
        --salt-len "$salt" -i "$work/hash-$hash.bin" -o "$work/pss-$hash.bin" 2>"$work/err.txt" ||
        fail "RSA-PKCS-PSS with $hash: $(cat "$work/err.txt")"
    openssl dgst -"$hash" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:"$salt" \
        -verify "$work/pub1.pem" -signature "$work/pss-$hash.bin" "$work/data.txt" >/dev/null ||
        fail "the RSA-PKCS-PSS $hash signature does not verify"
    pass "--sign -m RSA-PKCS-PSS $hash, MGF1-$hash, salt $salt, verified by openssl"
done

# A bare hash is no DigestInfo: C_Sign refuses it before it reaches the
# server (pkcs11-tool then tries multi-part signing, which the module does
# not offer). OpenSC's call tracer shows what C_Sign itself returned.
spy=/usr/lib/x86_64-linux-gnu/pkcs11/pkcs11-spy.so
if PKCS11SPY="$MODULE" PKCS11SPY_OUTPUT="$work/spy.log" \
    pkcs11-tool --module "$spy" --sign --id "$id1" -m RSA-PKCS -i "$work/hash-sha256.bin" \
    -o "$work/bad.bin" >/dev/null 2>&1; then
    fail "RSA-PKCS over a bare 32-byte hash was accepted"
fi
sign_rv=$(awk '/^[0-9]+: C_Sign$/ { s = 1 } s && /^Returned:/ { print $3; exit }' "$work/spy.log")
[ "$sign_rv" = CKR_DATA_LEN_RANGE ] || fail "C_Sign over a bare hash returned '$sign_rv'"
pass "RSA-PKCS over a bare hash refused by C_Sign with CKR_DATA_LEN_RANGE"

# --- the user cancels at the server -----------------------------------------
start_server --keys 2 --error 4 "user cancelled"
if p11 --sign --id "$id1" -m RSA-PKCS -i "$work/di-sha256.bin" -o "$work/cancelled.bin" 2>"$work/err.txt"; then
    fail "a signature the user cancelled was reported as made"
fi
expect_line "$work/err.txt" "CKR_FUNCTION_CANCELED"
pass "a cancelled request fails with CKR_FUNCTION_CANCELED"
