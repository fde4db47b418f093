#!/usr/bin/env bats
# Instances under the service manager: respawn within the limits and giving
# up after them, stop (term, then kill), restart on a changed definition or
# watched file, and reload triggers.

load "$FW_TOP/tests/lib/router.bash"

setup_file() {
  router_boot --overlay "$BATS_TEST_DIRNAME/respawn-overlay"
}

teardown_file() {
  router_stop
}

setup() {
  router_info
}

count() {  # count FILE: lines in a file of the router
  rexec sh -c "cat $1 2>/dev/null | wc -l"
}

pid_of() {  # pid_of SERVICE: the pid of its first instance
  rexec procd call list "{\"name\":\"$1\"}" | sed -n 's/.*"pid":\([0-9]*\).*/\1/p'
}

@test "an instance that keeps failing is restarted after its delay, then given up" {
  # respawn 3600 1 2: the first run and two restarts, 1 s apart.
  wait_until 10 sh -c "[ \$('$FW_TOP/sim/runner/router-exec' $INIT_PID sh -c 'wc -l < /tmp/crash.count') -ge 3 ]"
  sleep 2.5
  run count /tmp/crash.count
  [ "$output" = 3 ]
  run rexec procd call list '{"name":"t_crash"}'
  [[ "$output" == *'"running":false'* ]]
  [[ "$output" == *'"exit_code":3'* ]]
  [[ "$output" == *'"crash_loop":true'* ]]
  run rexec logread
  [[ "$output" == *"Instance t_crash::instance1 s in a crash loop 3 crashes"* ]]
}

@test "a start brings a given-up instance back" {
  rexec sh -c ': > /tmp/crash.count'
  rexec /etc/init.d/t_crash start
  wait_until 10 sh -c "[ \$('$FW_TOP/sim/runner/router-exec' $INIT_PID sh -c 'wc -l < /tmp/crash.count') -ge 3 ]"
}

@test "an instance that lives longer than its threshold is restarted without limit" {
  # respawn 1 0 1: each run lasts 1.5 s, so the failure count starts again.
  wait_until 15 sh -c "[ \$('$FW_TOP/sim/runner/router-exec' $INIT_PID sh -c 'wc -l < /tmp/long.count') -ge 4 ]"
  run rexec procd call list '{"name":"t_long"}'
  [[ "$output" != *crash_loop* ]]
}

@test "respawn without values takes the defaults 3600 5 5" {
  run rexec procd call list '{"name":"t_watch"}'
  [[ "$output" == *'"respawn":{"threshold":3600,"timeout":5,"retry":5}'* ]] || \
    [[ "$(echo "$output" | tr -d ' \t\n')" == *'"respawn":{"threshold":3600,"timeout":5,"retry":5}'* ]]
}

@test "stop ends an instance that ignores SIGTERM after its term_timeout, and it stays down" {
  local pid
  pid=$(pid_of t_stubborn)
  [ -n "$pid" ]
  rexec kill -0 "$pid"
  local t0=$SECONDS
  rexec /etc/init.d/t_stubborn stop
  wait_until 5 sh -c "! '$FW_TOP/sim/runner/router-exec' $INIT_PID kill -0 $pid 2>/dev/null"
  [ $((SECONDS - t0)) -le 4 ]
  sleep 1.5
  run rexec procd call list '{"name":"t_stubborn"}'
  [ -z "$output" ]
  run rexec pgrep -f 'trap "" TERM'
  [ "$status" -ne 0 ]
}

@test "stop and reload hold the service's lock, under its own name also at shutdown" {
  rexec /etc/rc.d/S60t_reload reload
  run rexec ls /var/lock
  [[ "$output" == *procd_t_reload.lock* ]]
  [[ "$output" != *S60* ]]
  # While someone holds the lock, a reload waits for it.
  rexec sh -c 'flock /var/lock/procd_t_reload.lock sleep 2' &
  sleep 0.5
  local t0=$SECONDS
  rexec /etc/init.d/t_reload reload
  [ $((SECONDS - t0)) -ge 1 ]
  wait
  rexec sh -c ': > /tmp/reload.log'
}

@test "a reload restarts an instance only when its watched file changed" {
  local before after
  before=$(pid_of t_watch)
  [ -n "$before" ]
  rexec /etc/init.d/t_watch reload
  after=$(pid_of t_watch)
  [ "$after" = "$before" ]
  rexec sh -c "echo \"	option more '2'\" >> /etc/config/t_watch"
  rexec /etc/init.d/t_watch reload
  wait_until 5 sh -c "p=\$(\"$FW_TOP/sim/runner/router-exec\" $INIT_PID procd call list '{\"name\":\"t_watch\"}' | sed -n 's/.*\"pid\":\\([0-9]*\\).*/\\1/p'); [ -n \"\$p\" ] && [ \"\$p\" != $before ]"
}

@test "the instance gets its environment with the value as written" {
  local pid
  pid=$(pid_of t_watch)
  run rexec sh -c "tr '\\0' '\\n' < /proc/$pid/environ | grep ^T_WATCH="
  [ "$output" = 'T_WATCH=a value with "quotes" and a \ backslash' ]
}

@test "a config-change event for the package runs the reload, once for a burst" {
  rexec sh -c ': > /tmp/reload.log'
  rexec procd call event '{"type":"config.change","data":{"package":"t_reloadpkg"}}'
  rexec procd call event '{"type":"config.change","data":{"package":"t_reloadpkg"}}'
  sleep 0.5
  run count /tmp/reload.log
  [ "$output" = 0 ]   # the trigger waits its delay (1000 ms) first
  wait_until 5 sh -c "[ \$('$FW_TOP/sim/runner/router-exec' $INIT_PID sh -c 'cat /tmp/reload.log 2>/dev/null | wc -l') -ge 1 ]"
  sleep 1.5
  run count /tmp/reload.log
  [ "$output" = 1 ]
}

@test "the config-change event on the bus runs the reload; a plain uci commit does not" {
  rexec sh -c ': > /tmp/reload.log'
  rexec sh -c 'uci set t_reloadpkg.main.value=2 && uci commit t_reloadpkg'
  sleep 1.5
  run count /tmp/reload.log
  [ "$output" = 0 ]
  run rexec ubus call service event '{"type":"config.change","data":{"package":"t_reloadpkg"}}'
  [ "$status" -eq 0 ]
  wait_until 5 sh -c "'$FW_TOP/sim/runner/router-exec' $INIT_PID test -s /tmp/reload.log"
  run count /tmp/reload.log
  [ "$output" = 1 ]
}

@test "ubus call service list shows the instances" {
  run rexec ubus call service list
  [ "$status" -eq 0 ]
  [[ "$output" == *'"t_watch": {'* ]]
  [[ "$output" == *'"/bin/sleep"'* ]]
  run rexec ubus call service list '{"name":"t_reload","verbose":true}'
  [[ "$output" == *'"config.change"'* ]]
  [[ "$output" != *'"t_watch"'* ]]
}

@test "events for other packages and other event types run nothing" {
  rexec sh -c ': > /tmp/reload.log'
  rexec procd call event '{"type":"config.change","data":{"package":"other"}}'
  rexec procd call event '{"type":"config.changed","data":{"package":"t_reloadpkg"}}'
  rexec procd call event '{"type":"config.change","data":{}}'
  sleep 2
  run count /tmp/reload.log
  [ "$output" = 0 ]
}

@test "interface triggers run for events of their interface only" {
  # Interface events: type "interface.NAME.EVENT", data {"interface": NAME}.
  rexec procd call event '{"type":"interface.lan.update","data":{"interface":"lan"}}'
  sleep 1.5
  run count /tmp/iface.log
  [ "$output" = 0 ]
  rexec procd call event '{"type":"interface.wan.up","data":{"interface":"wan"}}'
  wait_until 5 sh -c "'$FW_TOP/sim/runner/router-exec' $INIT_PID test -s /tmp/iface.log"
  # "interface.*.up": the coming up of vpn only.
  rexec procd call event '{"type":"interface.vpn.down","data":{"interface":"vpn"}}'
  rexec procd call event '{"type":"interface.wan.up","data":{"interface":"wan"}}'
  sleep 1.5
  run count /tmp/ifup.log
  [ "$output" = 0 ]
  rexec procd call event '{"type":"interface.vpn.up","data":{"interface":"vpn"}}'
  wait_until 5 sh -c "'$FW_TOP/sim/runner/router-exec' $INIT_PID test -s /tmp/ifup.log"
}

@test "malformed calls are refused" {
  run rexec procd call event '{"data":{}}'
  [ "$status" -eq 2 ]
  run rexec procd call set '{"name":"x","instances":{"i":{"command":[]}}}'
  [ "$status" -eq 2 ]
  run rexec procd call delete '{"name":"none-such"}'
  [ "$status" -eq 4 ]
  run rexec procd call nomethod '{}'
  [ "$status" -eq 3 ]
  run rexec procd call list 'not json'
  [ "$status" -eq 2 ]
}

@test "a control client that does not read its reply holds up only itself" {
  local sock="/proc/$INIT_PID/root/var/run/procd.sock" dir="$BATS_TEST_TMPDIR"
  # A service whose verbose listing is far larger than a socket's buffer.
  local big
  big=$(head -c 100000 /dev/zero | tr '\0' x)
  /usr/bin/python3 -c '
import json, socket, sys
env = {"BIG%d" % i: sys.argv[2] for i in range(4)}
req = {"method": "set", "args": {"name": "t_big", "instances": {"i": {"command": ["/bin/sleep", "600"], "env": env}}}}
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(json.dumps(req).encode())
s.shutdown(socket.SHUT_WR); print(s.makefile().read())' "$sock" "$big" | grep -q '"status":0'
  "$BATS_TEST_DIRNAME/slow_client.py" "$sock" '{"method":"list","args":{"verbose":true}}' \
    "$dir/go" "$dir/reply" > "$dir/client.out" &
  local client=$!
  wait_until 5 grep -q sent "$dir/client.out"
  sleep 0.5
  # Others are answered meanwhile, on the control socket and on the bus.
  run timeout 5 "$FW_TOP/sim/runner/router-exec" "$INIT_PID" procd call list '{"name":"t_watch"}'
  [ "$status" -eq 0 ]
  [[ "$output" == *'"t_watch"'* ]]
  run timeout 5 "$FW_TOP/sim/runner/router-exec" "$INIT_PID" ubus call service list '{"name":"t_watch"}'
  [ "$status" -eq 0 ]
  # The slow client still gets the whole reply once it reads.
  touch "$dir/go"
  wait "$client"
  /usr/bin/python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
assert r["status"] == 0 and len(r["data"]["t_big"]["instances"]["i"]["env"]["BIG3"]) == 100000' "$dir/reply"
  rexec procd call delete '{"name":"t_big"}'
}
