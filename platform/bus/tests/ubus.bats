#!/usr/bin/env bats
# The `ubus` command against a real ubusd and the test service.

bats_require_minimum_version 1.5.0

setup() {
    BIN="${FW_BIN:?FW_BIN not set}"
    SOCK="$BATS_TEST_TMPDIR/ubus.sock"
    export UBUS_SOCKET="$SOCK"
    "$BIN/ubusd" -s "$SOCK" &
    DAEMON=$!
    for _ in $(seq 100); do [ -S "$SOCK" ] && break; sleep 0.05; done
    [ -S "$SOCK" ]
    SERVICE=""
}

teardown() {
    [ -n "$SERVICE" ] && kill "$SERVICE" 2>/dev/null
    kill "$DAEMON" 2>/dev/null
    wait 2>/dev/null || true
}

start_service() {
    "$BIN/bus_testd" "$@" > "$BATS_TEST_TMPDIR/service.out" 2>&1 &
    SERVICE=$!
    "$BIN/ubus" -t 5 wait_for "$@"
}

@test "call prints the reply tab-indented and exits 0" {
    start_service svc
    run "$BIN/ubus" call svc echo '{"message":"[ { \"port\": \"\\/dev\\/ttyUSB3\" } ]","n":5,"t":{"b":true,"a":[1,"x"]}}'
    [ "$status" -eq 0 ]
    expected=$(printf '{\n\t"message": "[ { \\"port\\": \\"\\\\/dev\\\\/ttyUSB3\\" } ]",\n\t"n": 5,\n\t"t": {\n\t\t"b": true,\n\t\t"a": [\n\t\t\t1,\n\t\t\t"x"\n\t\t]\n\t}\n}')
    [ "$output" = "$expected" ]
}

@test "an empty reply prints nothing" {
    start_service svc
    run "$BIN/ubus" call svc empty
    [ "$status" -eq 0 ]
    [ -z "$output" ]
}

@test "errors: the status text on stderr and the status as exit code" {
    start_service svc
    cases="nothere|echo||4|Command failed: Not found
svc|nomethod||3|Command failed: Method not found
svc|fail|{\"status\":6}|6|Command failed: Permission denied
svc|fail|{\"status\":8}|8|Command failed: Operation not supported"
    while IFS='|' read -r obj method args code text; do
        if [ -n "$args" ]; then
            run --separate-stderr "$BIN/ubus" call "$obj" "$method" "$args"
        else
            run --separate-stderr "$BIN/ubus" call "$obj" "$method"
        fi
        [ "$status" -eq "$code" ] || { echo "$obj $method: $status"; false; }
        [ "$stderr" = "$text" ] || { echo "$obj $method: $stderr"; false; }
        [ -z "$output" ]
    done <<< "$cases"
}

@test "invalid JSON argument is refused before anything is called" {
    start_service svc
    for bad in '{bad' '[1,2]' '"text"' '{"a":1} x'; do
        run --separate-stderr "$BIN/ubus" call svc echo "$bad"
        [ "$status" -eq 255 ]
        [ "$stderr" = "Failed to parse message data" ]
    done
}

@test "-t bounds the call: time-out exits 7" {
    start_service svc
    start=$(date +%s%N)
    run --separate-stderr "$BIN/ubus" -t 1 call svc sleep '{"ms":3000}'
    took=$(( ($(date +%s%N) - start) / 1000000 ))
    [ "$status" -eq 7 ]
    [ "$stderr" = "Command failed: Request timed out" ]
    [ "$took" -ge 900 ] && [ "$took" -lt 2500 ]
}

@test "list and list -v" {
    start_service beta alpha
    run "$BIN/ubus" list
    [ "$status" -eq 0 ]
    [ "$output" = "$(printf 'alpha\nbeta')" ]
    run "$BIN/ubus" list -v alpha
    [ "$status" -eq 0 ]
    [[ "${lines[0]}" =~ ^\'alpha\'\ @[0-9a-f]{8}$ ]]
    [ "${lines[1]}" = "$(printf '\t"echo":{}')" ]
    [ "${lines[3]}" = "$(printf '\t"fail":{"status":"Integer"}')" ]
    run "$BIN/ubus" -v list 'al*'
    [ "${#lines[@]}" -eq 9 ]
    run --separate-stderr "$BIN/ubus" list gamma
    [ "$status" -eq 4 ]
    [ "$stderr" = "Command failed: Not found" ]
}

@test "wait_for returns when the objects appear, else times out" {
    ( sleep 0.5; exec "$BIN/bus_testd" late1 late2 ) > /dev/null 2>&1 &
    SERVICE=$!
    run "$BIN/ubus" -t 5 wait_for late1 late2
    [ "$status" -eq 0 ]
    run --separate-stderr "$BIN/ubus" -t 1 wait_for late1 never
    [ "$status" -eq 7 ]
    [ "$stderr" = "Command failed: Request timed out" ]
}

@test "-s chooses the socket; no daemon means Failed to connect to ubus" {
    start_service svc
    run env -u UBUS_SOCKET "$BIN/ubus" -s "$SOCK" list
    [ "$status" -eq 0 ]
    [ "$output" = "svc" ]
    run --separate-stderr "$BIN/ubus" -s "$BATS_TEST_TMPDIR/none.sock" list
    [ "$status" -eq 255 ]
    [ "$stderr" = "Failed to connect to ubus" ]
}

@test "a duplicate object is refused with the platform's text" {
    start_service svc
    run --separate-stderr timeout 2 "$BIN/bus_testd" svc
    [ "$stderr" = "Failed to add object: Invalid argument" ]
}

@test "socket is 0600 and other uids are refused, even with the mode opened" {
    [ "$(stat -c %a "$SOCK")" = 600 ]
    [ "$(id -u)" -eq 0 ] || skip "needs root to take another uid"
    chmod 755 "$BATS_TEST_TMPDIR"
    run --separate-stderr setpriv --reuid=65534 --regid=65534 --clear-groups "$BIN/ubus" list
    [ "$status" -eq 255 ]
    [ "$stderr" = "Failed to connect to ubus" ]
    chmod 666 "$SOCK"
    run --separate-stderr setpriv --reuid=65534 --regid=65534 --clear-groups "$BIN/ubus" list
    [ "$status" -eq 255 ]
    run "$BIN/ubus" list
    [ "$status" -eq 0 ]
}

@test "ubusd replaces a stale socket but never another file or a live daemon's" {
    run --separate-stderr "$BIN/ubusd" -s "$SOCK"
    [ "$status" -eq 1 ]
    [ "$stderr" = "ubusd: another daemon is serving $SOCK" ]
    run "$BIN/ubus" list
    [ "$status" -eq 0 ]
    kill "$DAEMON"; wait "$DAEMON" || true
    other="$BATS_TEST_TMPDIR/file"
    echo keep > "$other"
    run "$BIN/ubusd" -s "$other"
    [ "$status" -ne 0 ]
    [ "$(cat "$other")" = keep ]
    # A socket left behind by a killed daemon is replaced.
    "$BIN/ubusd" -s "$SOCK" &
    DAEMON=$!
    sleep 0.2
    kill -9 "$DAEMON"; wait "$DAEMON" || true
    [ -S "$SOCK" ]
    "$BIN/ubusd" -s "$SOCK" &
    DAEMON=$!
    for _ in $(seq 100); do "$BIN/ubus" list > /dev/null 2>&1 && break; sleep 0.05; done
    run "$BIN/ubus" list
    [ "$status" -eq 0 ]
}

@test "target build: ubusd and ubus for mipsel serve host clients" {
    tgt="${FW_TOP:?}/build/mipsel/bin"
    command -v qemu-mipsel-static > /dev/null || skip "needs qemu-user-static"
    [ -x "$tgt/ubusd" ] && [ -x "$tgt/ubus" ] || skip "needs the target build"
    kill "$DAEMON"; wait "$DAEMON" || true
    qemu-mipsel-static "$tgt/ubusd" -s "$SOCK" &
    DAEMON=$!
    for _ in $(seq 100); do "$BIN/ubus" list > /dev/null 2>&1 && break; sleep 0.05; done
    start_service svc
    run qemu-mipsel-static "$tgt/ubus" call svc echo '{"n":-5,"s":"a/b"}'
    [ "$status" -eq 0 ]
    [ "$output" = "$(printf '{\n\t"n": -5,\n\t"s": "a/b"\n}')" ]
    run --separate-stderr qemu-mipsel-static "$tgt/ubus" call svc fail '{"status":9}'
    [ "$status" -eq 9 ]
    [ "$stderr" = "Command failed: Unknown error" ]
}
