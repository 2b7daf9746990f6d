#!/usr/bin/env bash
# Token presence through real clients, OpenSC's pkcs11-tool and GnuTLS's
# p11tool: the token is there while the stand-in server listens, gone once
# the server was killed with SIGKILL (which leaves its socket file behind),
# back when a server listens on the same path again, and gone after a clean
# stop; there too while the server runs in a network namespace of its own
# (as root).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/common.sh"

pipe="$XDG_RUNTIME_DIR/t7hqm2xo9wrelu4dnc8fzb6yai3kpgs1"

# expect_token present|absent WHEN: both clients agree with the state.
expect_token() {
    p11 -L >"$work/slots.txt" 2>&1 || fail "pkcs11-tool -L $2: $(cat "$work/slots.txt")"
    p11tool --provider "$MODULE" --list-tokens >"$work/tokens.txt" 2>&1 ||
        fail "p11tool --list-tokens $2: $(cat "$work/tokens.txt")"
    grep -qF "Slot 0 (0x0): Tessarine Marlox" "$work/slots.txt" ||
        fail "pkcs11-tool -L shows no slot $2: $(cat "$work/slots.txt")"
    if [ "$1" = present ]; then
        grep -qF "token label        : Tessarine Marlox" "$work/slots.txt" ||
            fail "pkcs11-tool -L shows no token $2: $(cat "$work/slots.txt")"
        grep -qF "token=Tessarine%20Marlox" "$work/tokens.txt" ||
            fail "p11tool --list-tokens does not list the token $2: $(cat "$work/tokens.txt")"
    else
        if grep -qF "token label" "$work/slots.txt" || ! grep -qF "(empty)" "$work/slots.txt"; then
            fail "pkcs11-tool -L shows a token $2: $(cat "$work/slots.txt")"
        fi
        if grep -qF "Tessarine" "$work/tokens.txt"; then
            fail "p11tool --list-tokens lists the token $2: $(cat "$work/tokens.txt")"
        fi
    fi
    pass "token $1 $2 (pkcs11-tool -L, p11tool --list-tokens)"
}

kill_server_hard() {
    kill -KILL "$server_pid"
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
}

start_server --keys 1
expect_token present "while the server listens"

kill_server_hard
[ -S "$pipe" ] || fail "the killed server left no socket file"
expect_token absent "after the server was killed"
if p11 --list-objects >"$work/objects.txt" 2>&1; then
    fail "pkcs11-tool --list-objects worked without a server: $(cat "$work/objects.txt")"
fi
grep -qF "No slot with a token was found" "$work/objects.txt" ||
    fail "pkcs11-tool --list-objects without a server: $(cat "$work/objects.txt")"
pass "no token to open a session on after the server was killed"

start_server --keys 1
expect_token present "after a restart on the same path"
[ "$(p11 --list-objects 2>/dev/null | grep -c '^Certificate Object')" -eq 1 ] ||
    fail "no certificate after the restart"
pass "the restarted server's certificate is listed"

stop_server
[ ! -e "$pipe" ] || fail "the stopped server left its socket file"
expect_token absent "after a clean stop"

# A server in another network namespace sharing the runtime folder, as in a
# container: the kernel's table here does not show it, a connection finds it.
if [ "$(id -u)" != 0 ] || ! unshare -n true 2>/dev/null; then
    echo "skip: a server in another network namespace (needs root and unshare -n)"
else
    server_launcher="unshare -n" start_server --keys 1
    expect_token present "while the server listens in another network namespace"
    [ "$(p11 --list-objects 2>/dev/null | grep -c '^Certificate Object')" -eq 1 ] ||
        fail "no certificate from the server in another network namespace"
    pass "the certificate of the server in another network namespace is listed"
    stop_server
    expect_token absent "after that server stopped"
fi
