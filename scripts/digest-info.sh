# Sourced by the scripts that sign through the PKCS#11 module with RSA-PKCS.
#
# digest_info HASH FILE OUT: writes to OUT the DigestInfo (RFC 8017) of
# FILE's HASH (sha1, sha256, sha384, sha512), what PKCS#1 v1.5 signs. OpenSSL
# encodes it from the hash's name, so no script holds the DER prefixes.
digest_info() {
  local value
  value=$(openssl dgst -"$1" -hex -r "$2" | cut -d' ' -f1)
  openssl asn1parse -noout -out "$3" -genconf <(printf '%s\n' \
    "asn1=SEQUENCE:digest_info" \
    "[digest_info]" "algorithm=SEQUENCE:algorithm" "digest=FORMAT:HEX,OCTETSTRING:$value" \
    "[algorithm]" "oid=OID:$1" "parameters=NULL")
}
