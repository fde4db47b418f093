#!/usr/bin/env bats
# Checks of the connectivity watchdog against a reachable and an unreachable
# host (loopback inside the router, with echo replies switched off for the
# unreachable case), by ping and by fetch; the failure counter; the actions;
# the modem choice and /usr/sbin/reboot_modem.sh through the simulated gsmd.

load common

RULE=ping_reboot.cfg01c21d

setup_file() {
  # the watchdog's reboot is to end the run, not to boot again
  boot_router --no-reboot
  # a web server inside the router for the fetch checks
  rexec sh -c 'busybox httpd -p 127.0.0.1:8080 -h /www-test'
}

teardown_file() {
  router_stop
}

setup() {
  router_info
  rexec sysctl -q -w net.ipv4.icmp_echo_ignore_all=0
  rexec rm -f /tmp/gsmd.reinit /etc/board.json
}

# rule OPTION=VALUE...: the one rule of the package, on, with these options.
rule() {
  {
    printf "config ping_reboot\n\toption enable '1'\n\toption time_out '1'\n\toption packet_size '56'\n"
    for kv in "$@"; do printf "\toption %s '%s'\n" "${kv%%=*}" "${kv#*=}"; done
  } | put /etc/config/ping_reboot
}

check() {
  rexec /usr/sbin/ping_reboot.sh cfg01c21d
}

unreachable() {
  rexec sysctl -q -w net.ipv4.icmp_echo_ignore_all=1
}

@test "ping: failures count up to the limit, success starts again from 0" {
  rule type=ping host=127.0.0.1 retry=3 action=3 modem=1
  log_mark
  check
  [ "$(rexec uci get $RULE.current_try)" = 0 ]
  unreachable
  check
  [ "$(rexec uci get $RULE.current_try)" = 1 ]
  check
  [ "$(rexec uci get $RULE.current_try)" = 2 ]
  rexec sysctl -q -w net.ipv4.icmp_echo_ignore_all=0
  check
  [ "$(rexec uci get $RULE.current_try)" = 0 ]
  run log_since ping_reboot.sh
  [ "$output" = "Ping URL successful.
Can't ping URL.
Will be retrying ping
Can't ping URL.
Will be retrying ping
Ping URL successful." ]
}

@test "ping: at the limit the chosen modem is re-initialised and the count is 0" {
  rule type=ping host=127.0.0.1 retry=2 action=2
  unreachable
  log_mark
  check
  # no modem in the rule: the first one gsmd lists is chosen and stored
  [ "$(rexec uci get $RULE.modem)" = 1 ]
  check
  [ "$(rexec uci get $RULE.current_try)" = 0 ]
  [ "$(rexec cat /tmp/gsmd.reinit)" = 1 ]
  run log_since ping_reboot.sh
  [ "$output" = "Can't ping URL.
Will be retrying ping
Can't ping URL.
Restarting modem after 2 unsuccessful tries" ]
}

@test "a rule not on exactly, or with a retry that is no number, never acts" {
  rule type=ping host=127.0.0.1 retry=x action=2 modem=2
  unreachable
  log_mark
  check; check; check
  run log_since ping_reboot.sh
  [ "$(echo "$output" | grep -c 'Will be retrying ping')" = 3 ]
  run rexec test -e /tmp/gsmd.reinit
  [ "$status" -ne 0 ]
  rule type=ping host=127.0.0.1 retry=1 action=2 modem=2 enable=true
  log_mark
  check
  [ -z "$(log_since ping_reboot.sh)" ]
  run rexec uci -q get $RULE.current_try
  [ "$status" -ne 0 ]
}

@test "fetch: a body is a success; an empty body, a refused port or a stale file are failures" {
  rexec sh -c 'echo stale > /tmp/wget_check_file'
  log_mark
  for url in http://127.0.0.1:8080/ok.txt http://127.0.0.1:8080/empty.txt \
             http://127.0.0.1:1/ok.txt http://127.0.0.1:8080/missing.txt; do
    rule type=wget host="$url" retry=9 action=1
    check
  done
  run log_since ping_reboot.sh
  [ "$output" = "Wget URL successful.
Can't wget URL.
Will be retrying wget
Can't wget URL.
Will be retrying wget
Can't wget URL.
Will be retrying wget" ]
  # no download file is left behind
  [ "$(rexec sh -c 'ls /tmp | grep -c "^wget_check_file\."')" = 0 ]
}

@test "a fetch that times out fails after one try, in about its time-out" {
  # every connection is accepted and never answered
  rexec sh -c 'busybox nc -ll -p 8083 -e /bin/sleep 60 >/dev/null 2>&1 </dev/null &'
  rule type=wget host=http://127.0.0.1:8083/ time_out=1 retry=9 action=3
  log_mark
  start=$SECONDS
  check
  [ $((SECONDS - start)) -lt 8 ]
  [ "$(log_since ping_reboot.sh | head -1)" = "Can't wget URL." ]
  rexec sh -c 'killall nc sleep 2>/dev/null; true'
}

@test "a host that begins with a dash is never taken as an option" {
  rule type=wget host=--output-file=/tmp/pwned retry=9 action=3
  check
  run rexec test -e /tmp/pwned
  [ "$status" -ne 0 ]
  rule type=ping host=-V retry=9 action=3
  log_mark
  check
  [ "$(log_since ping_reboot.sh | head -1)" = "Can't ping URL." ]
}

@test "a check still running for a rule is not started again, and stop ends it" {
  # a server that accepts and never answers keeps the fetch waiting
  rexec sh -c 'busybox nc -ll -p 8081 -e /bin/sleep 60 >/dev/null 2>&1 </dev/null &'
  rule type=wget host=http://127.0.0.1:8081/ time_out=30 retry=9 action=3
  rexec sh -c '/usr/sbin/ping_reboot.sh cfg01c21d >/dev/null 2>&1 </dev/null &'
  wait_until 10 rexec pidof wget
  check
  [ "$(rexec uci get $RULE.current_try)" = 1 ]
  # the probe holds no lock of its own: it is the check's
  run rexec sh -c 'ls -l /proc/$(pidof wget)/fd | grep -c "ping_reboot\..*\.lock"'
  [ "$output" = 0 ]
  rexec /etc/init.d/ping_reboot stop
  # stop ends the check and its probe
  wait_until 5 sh -c "! $FW_TOP/sim/runner/router-exec $INIT_PID pidof ping_reboot.sh wget"
  rexec sh -c 'killall nc sleep 2>/dev/null; true'
}

@test "a reload during a waiting check leaves the next check counting" {
  # a server that takes the connection and never answers: the fetch waits
  rexec sh -c '(sleep 30 | busybox nc -l -p 8082) >/dev/null 2>&1 </dev/null &'
  rule type=wget host=http://127.0.0.1:8082/ time_out=300 retry=9 action=3
  rexec sh -c '/usr/sbin/ping_reboot.sh cfg01c21d >/dev/null 2>&1 </dev/null &'
  wait_until 10 rexec sh -c 'netstat -tn | grep -q "127.0.0.1:8082 .*ESTABLISHED"'
  # as "Save & Apply" does: the service manager runs the reload
  rexec /etc/init.d/ping_reboot reload
  run rexec pidof wget ping_reboot.sh
  [ "$status" -ne 0 ]
  [ "$(rexec uci get $RULE.current_try)" = 0 ]
  rule type=ping host=127.0.0.1 retry=9 action=3
  unreachable
  log_mark
  check
  [ "$(rexec uci get $RULE.current_try)" = 1 ]
  [ "$(log_since ping_reboot.sh)" = "Can't ping URL.
Will be retrying ping" ]
  rexec /etc/init.d/ping_reboot stop
  rexec sh -c 'killall nc 2>/dev/null; true'
}

@test "modem choice: the primary modem of the board facts, else the last built-in one, else gsmd" {
  rexec rm -f /tmp/gsmd.reinit
  printf '{ "modems": [ { "id": "7", "builtin": true }, { "id": "2", "primary": true }, { "id": "3", "primary": true } ] }' | put /etc/board.json
  rexec /usr/sbin/reboot_modem.sh
  printf '{ "modems": [ { "id": "4", "builtin": true }, { "id": "5", "builtin": true }, { "id": "6" } ] }' | put /etc/board.json
  rexec /usr/sbin/reboot_modem.sh
  rexec rm /etc/board.json
  rexec /usr/sbin/reboot_modem.sh
  rexec /usr/sbin/reboot_modem.sh 2
  run rexec cat /tmp/gsmd.reinit
  [ "$output" = "2
5
1
2" ]
  # the id reaches the bus call as data, and a bad id no call at all
  run rexec /usr/sbin/reboot_modem.sh '1","x":"y'
  [ "$status" -eq 2 ]
  [ "$(rexec cat /tmp/gsmd.reinit | wc -l)" = 4 ]
}

@test "without gsmd the modem id is empty and reboot_modem.sh reports the failed call" {
  rexec /etc/init.d/gsmd stop
  run rexec /usr/sbin/reboot_modem.sh
  [ "$status" -eq 4 ]
  rule type=ping host=127.0.0.1 retry=1 action=2
  check
  run rexec uci -q get $RULE.modem
  [ "$status" -ne 0 ]
  rexec /etc/init.d/gsmd start
  wait_until 10 rexec ubus -t 1 call gsmd get_modems
}

@test "at the limit with action 1 the router reboots" {
  rule type=ping host=127.0.0.1 retry=1 action=1
  unreachable
  rexec /usr/sbin/ping_reboot.sh cfg01c21d || true
  # the reboot ends the run (--no-reboot); the router's log goes with it
  wait_until 45 sh -c "! kill -0 $(runner_pid) 2>/dev/null"
  grep -q -- '- reboot - requested' "$ROUTER_STATE/console"
}
