# For the scripts beside it: a real server with TLS in a directory of its own, which goes with the script.
# shellcheck shell=bash
set -euo pipefail
build=$2
PATH=$build/src/tools:$PATH
work=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
# Below those that the system gives to whoever connects.
port=$((12000 + $$ % 10000))
tls=$((port + 10000))
unset NORVANE_CONFIG
cd "$work"
exec 3>&2

fail() {
    echo "$*" >&3
    cat "$work/errors" >&3
    exit 1
}

# Starts it with the settings file given; should the script be killed, it ends too.
start() {
    NORVANE_CONFIG=$1 setpriv --pdeathsig KILL "$build/src/server/tokenserver" -X >log 2>errors &
    server=$!
    timeout 10 sh -c 'until grep -q started log; do sleep 0.05; done' || fail "The server does not start."
}

# Whether it shows the certificate of the file by now.
shows() {
    local wanted
    wanted=$(openssl x509 -in "$1" -noout -serial -enddate)
    # shellcheck disable=SC2016 # the other shell's arguments
    timeout 10 sh -c 'until [ "$(openssl s_client -connect "localhost:$1" </dev/null 2>/dev/null |
        openssl x509 -noout -serial -enddate)" = "$2" ]; do sleep 0.05; done' - $tls "$wanted"
}
