#!/bin/sh
# MosquittoBroker.sh start PORT USER... | stop PORT | clean PORT
# A mosquitto broker for the tests on 127.0.0.1:PORT that admits only the USERs, each with its
# own name as password. Its files live in $TMPDIR/orvane-broker-PORT. The tests start it
# natively, and the Windows tests start it from under Wine the same way.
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

case "$cmd" in
start)
    shift 2
    mkdir -p "$dir"
    if [ ! -s "$dir/passwd" ]; then
        : >"$dir/passwd"
        for user in "$@"; do
            mosquitto_passwd -b "$dir/passwd" "$user" "$user" >>"$dir/broker.log" 2>&1 || exit 1
        done
    fi
    # Run as whoever starts it: as root the broker would otherwise drop to its own user and
    # could not read these files.
    cat >"$dir/mosquitto.conf" <<CONF
listener $port 127.0.0.1
allow_anonymous false
password_file $dir/passwd
persistence false
pid_file $dir/mosquitto.pid
user $(id -un)
set_tcp_nodelay true
CONF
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
    echo "usage: $0 start PORT USER... | stop PORT | clean PORT" >&2
    exit 2
    ;;
esac
