# Shared by the real-client runs: hermetic surroundings, the stand-in local
# server as a process, and small checks. Source it with MODULE and SERVER set
# (the module's and the server's paths).
set -Eeuo pipefail
trap 'echo "FAIL: ${BASH_SOURCE[0]##*/} line $LINENO: $BASH_COMMAND" >&2' ERR

: "${MODULE:?the PKCS#11 module to load}"
: "${SERVER:?the stand-in local server executable}"

work=$(mktemp -d "${TMPDIR:-/tmp}/tessarine-client-XXXXXX")
export XDG_RUNTIME_DIR="$work/run" XDG_CONFIG_HOME="$work/config"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
certs="$work/certs"
server_pid=""

stop_server() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=""
    fi
}

cleanup() {
    stop_server
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# start_server [server options...]: returns once the server listens. With
# server_launcher set (e.g. "unshare -n"), the server runs under it.
start_server() {
    stop_server
    ${server_launcher:-} "$SERVER" --cert-dir "$certs" "$@" >"$work/server.out" 2>"$work/server.err" &
    server_pid=$!
    for _ in $(seq 300); do
        if grep -q '^ready$' "$work/server.out" 2>/dev/null; then
            return 0
        fi
        if ! kill -0 "$server_pid" 2>/dev/null; then
            cat "$work/server.err" >&2
            fail "the stand-in server did not start"
        fi
        sleep 0.1
    done
    fail "the stand-in server did not get ready"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

pass() {
    echo "ok: $*"
}

# A module built with sanitizers needs their run-time first in a client that
# has none; the clients' own leaks are not ours to report.
if [ -n "${TESSARINE_SANITIZE:-}" ]; then
    preload=""
    runtime() { preload="$preload $(${CXX:-g++} -print-file-name="$1")"; }
    case ",$TESSARINE_SANITIZE," in *,address,*) runtime libasan.so ;; esac
    case ",$TESSARINE_SANITIZE," in *,undefined,*) runtime libubsan.so ;; esac
    case ",$TESSARINE_SANITIZE," in *,thread,*) runtime libtsan.so ;; esac
    export LD_PRELOAD="${preload# }"
    export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
fi

p11() {
    pkcs11-tool --module "$MODULE" "$@"
}

# The id the server gives a certificate: SHA-1 of its public key (DER).
cert_id() {
    openssl x509 -in "$1" -noout -pubkey | openssl pkey -pubin -outform DER |
        openssl dgst -sha1 -binary | od -An -tx1 | tr -d ' \n'
}

public_key() {
    openssl x509 -in "$1" -noout -pubkey
}

# digest_info HASH FILE OUT
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/digest-info.sh"
