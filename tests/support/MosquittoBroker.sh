#!/bin/sh
# MosquittoBroker.sh start PORT USER... | start-tls PORT CERT USER... | stop PORT | clean PORT
# A mosquitto broker for the tests on 127.0.0.1:PORT (a plain one on [::1]:PORT too, where there
# is IPv6 loopback) that admits only the USERs, each with its own name as password. Its files live in $TMPDIR/orvane-broker-PORT. The tests start it
# natively, and the Windows tests start it from under Wine the same way.
# start-tls speaks TLS only, with the server certificate CERT: "trusted" (from the test CA in
# tls/ca.pem, for localhost and 127.0.0.1), "other-ca" (the same names from a CA nobody
# trusts), "expired" or "wrong-host" (from the test CA). The certificates are made on the first
# start and kept until clean.
set -u
cmd=$1
port=$2
dir="${TMPDIR:-/tmp}/orvane-broker-$port"

# Waits (bounded) while the command succeeds.
wait_while() {
    i=0
    while "$@" && [ $i -lt 200 ]; do
        sleep 0.02
        i=$((i + 1))
    done
}

# A killed broker goes at once (a terminated one takes a second to close), and to its clients
# it is a broker that went away.
stop() {
    [ -f "$dir/pid" ] || return 0
    wait_while [ ! -s "$dir/mosquitto.pid" ]
    broker=$(cat "$dir/mosquitto.pid" 2>/dev/null)
    kill -9 "$broker" 2>/dev/null
    # Its parent reaps it at once; the parent itself may linger as a zombie for a while.
    wait_while kill -0 "$broker" 2>/dev/null
    rm -f "$dir/pid" "$dir/mosquitto.pid"
}

# The test CA, another CA, and the server certificates, in $dir/tls.
make_certificates() {
    tls="$dir/tls"
    [ -s "$tls/done" ] && return 0
    mkdir -p "$tls"
    key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }
    ca() { # name
        key "$tls/$1.key" &&
            openssl req -x509 -new -key "$tls/$1.key" -out "$tls/$1.pem" -days 2 \
                -subj "/CN=OrvaneSDK test $1"
    }
    server() { # name ca days subjectAltName
        printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$4" >"$tls/$1.ext" &&
            openssl x509 -req -in "$tls/server.csr" -CA "$tls/$2.pem" -CAkey "$tls/$2.key" \
                -set_serial "0x$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')" -days "$3" \
                -extfile "$tls/$1.ext" -out "$tls/$1.pem"
    }
    names="DNS:localhost,IP:127.0.0.1"
    ca ca && ca other-ca && key "$tls/server.key" &&
        openssl req -new -key "$tls/server.key" -out "$tls/server.csr" -subj "/CN=localhost" &&
        server trusted ca 2 "$names" &&
        server other-ca other-ca 2 "$names" &&
        server expired ca -1 "$names" &&
        server wrong-host ca 2 "DNS:wrong-host.invalid" &&
        echo done >"$tls/done"
}

case "$cmd" in
start | start-tls)
    shift 2
    cert=
    if [ "$cmd" = start-tls ]; then
        cert=$1
        shift
    fi
    mkdir -p "$dir"
    if [ ! -s "$dir/passwd" ]; then
        : >"$dir/passwd"
        for user in "$@"; do
            mosquitto_passwd -b "$dir/passwd" "$user" "$user" >>"$dir/broker.log" 2>&1 || exit 1
        done
    fi
    # Run as whoever starts it: as root the broker would otherwise drop to its own user and
    # could not read these files.
    # A plain broker also listens on [::1]:PORT where the machine has IPv6 loopback. (A TLS
    # broker does not: its certificate lines would apply to that listener alone.)
    v6=""
    if [ -z "$cert" ] && grep -qs '^00000000000000000000000000000001 ' /proc/net/if_inet6; then
        v6="listener $port ::1"
    fi
    cat >"$dir/mosquitto.conf" <<CONF
listener $port 127.0.0.1
$v6
allow_anonymous false
password_file $dir/passwd
persistence false
pid_file $dir/mosquitto.pid
user $(id -un)
set_tcp_nodelay true
CONF
    if [ -n "$cert" ]; then
        make_certificates >>"$dir/broker.log" 2>&1 || exit 1
        issuer=ca
        [ "$cert" = other-ca ] && issuer=other-ca
        cat >>"$dir/mosquitto.conf" <<CONF
certfile $dir/tls/$cert.pem
keyfile $dir/tls/server.key
cafile $dir/tls/$issuer.pem
CONF
    fi
    broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
    # A lifetime bound, so a test that dies leaves no broker running for long.
    timeout -s KILL 600 "$broker" -c "$dir/mosquitto.conf" </dev/null >>"$dir/broker.log" 2>&1 &
    echo $! >"$dir/pid"
    ;;
stop)
    stop
    ;;
clean)
    stop
    rm -rf "$dir"
    ;;
*)
    echo "usage: $0 start PORT USER... | start-tls PORT CERT USER... | stop PORT | clean PORT" >&2
    exit 2
    ;;
esac
