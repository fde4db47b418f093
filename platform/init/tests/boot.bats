#!/usr/bin/env bats
# Boot and shutdown of the assembled tree in the runner: start and stop
# order, first-boot scripts, hotplug handlers, services' output in the
# system log, and a shutdown that leaves nothing behind.

load "$FW_TOP/tests/lib/router.bash"

setup_file() {
  router_boot --overlay "$BATS_TEST_DIRNAME/boot-overlay"
}

teardown_file() {
  router_stop
}

setup() {
  router_info
}

@test "start scripts run in their numbered order, same number in name order" {
  run rexec cat /tmp/start.order
  [ "$status" -eq 0 ]
  # START 5 before 11 (numbers, not text), t_a before t_b at 30; no START, no start.
  [ "$output" = "t_five
t_early
t_a
t_b
t_late" ]
  run rexec ls /etc/rc.d
  [[ "$output" == *S5t_five* && "$output" == *S11t_early* && "$output" == *K05t_early* ]]
  [[ "$output" != *t_nostart* ]]
}

@test "the boot script runs before the later start scripts" {
  # S10boot made the run-time directories before S11t_early ran.
  run rexec sh -c 'test -d /var/lock && test -d /tmp/.uci && stat -c %a /tmp/.uci'
  [ "$status" -eq 0 ]
  [ "$output" = 700 ]
}

@test "the system settings apply: host name, time zone, log size" {
  run rexec hostname
  [ "$output" = qt58-test ]
  run rexec cat /etc/TZ
  [ "$output" = IST-5:30 ]
  run rexec pidof syslogd
  run rexec cat "/proc/$output/cmdline"
  [[ "$output" == *-C80* ]]
}

@test "first-boot scripts run in name order in their own shells" {
  run rexec cat /tmp/firstboot.order
  [ "$status" -eq 0 ]
  [ "$output" = "10_ok
20_fails clean /etc/uci-defaults
30_ok space
40_status3" ]
}

@test "first-boot scripts are deleted on status 0 and kept otherwise" {
  run rexec ls /etc/uci-defaults
  [ "$status" -eq 0 ]
  [ "$output" = "20_fails
40_status3" ]
}

@test "the first-boot runner commits what the scripts left uncommitted" {
  run rexec cat /etc/config/t_firstboot
  [[ "$output" == *"option value 'firstboot'"* ]]
  run rexec uci changes
  [ -z "$output" ]
}

@test "hotplug-call runs the subsystem's handlers in order with the event" {
  run rexec sh -c 'ACTION=ifup hotplug-call test && cat /tmp/hotplug.out'
  [ "$status" -eq 0 ]
  [ "$output" = "first ifup test
second ifup test" ]
  run rexec hotplug-call none-such
  [ "$status" -eq 0 ]
  run rexec hotplug-call ../etc
  [ "$status" -eq 1 ]
  run rexec hotplug-call
  [ "$status" -eq 1 ]
}

@test "a service's standard output and error reach logread, unforwarded output does not" {
  wait_until 10 sh -c "'$FW_TOP/sim/runner/router-exec' $INIT_PID logread | grep -q 'no line end\$'"
  run rexec logread
  [[ "$output" == *"daemon.info sh["*"]: out-line from t_out"* ]]
  [[ "$output" == *"daemon.err sh["*"]: err-line from t_out"* ]]
  [[ "$output" != *"quiet-line"* ]]
}

@test "logger lines reach logread" {
  rexec logger -t boottest "hello from logger"
  run rexec logread
  [[ "$output" == *"boottest: hello from logger"* ]]
}

@test "the service list shows the instances with the respawn defaults" {
  run rexec procd call list '{"name":"log"}'
  [ "$status" -eq 0 ]
  [[ "$output" == *'"running":true'* ]]
  [[ "$output" == *'"threshold":3600'* && "$output" == *'"timeout":5'* && "$output" == *'"retry":5'* ]]
  run rexec /etc/init.d/t_out status
  [ "$output" = running ]
  run rexec /etc/init.d/t_quiet stop
  [ "$status" -eq 0 ]
  run rexec /etc/init.d/t_quiet status
  [ "$output" = inactive ]
}

@test "rc.common enable and disable make and remove the links" {
  run rexec sh -c '/etc/init.d/t_nostart enable; ls /etc/rc.d | grep t_nostart'
  [ "$output" = K20t_nostart ]
  run rexec sh -c '/etc/init.d/t_a disable; ls /etc/rc.d | grep -c t_a; /etc/init.d/t_a enabled'
  [ "${lines[0]}" = 0 ]
  [ "$status" -ne 0 ]
  run rexec sh -c '/etc/init.d/t_a enable && /etc/init.d/t_a enabled && ls /etc/rc.d | grep t_a'
  [ "$status" -eq 0 ]
  [ "$output" = "K40t_a
S30t_a" ]
}

@test "shutdown runs the stop scripts in order and leaves no process or mount behind" {
  local ns pids rundir="$RUNDIR" runner
  runner=$(runner_pid)
  ns=$(readlink "/proc/$INIT_PID/ns/pid")
  pids=$(for p in /proc/[0-9]*; do [ "$(readlink "$p/ns/pid" 2>/dev/null)" != "$ns" ] || basename "$p"; done)
  [ -n "$pids" ]
  router_stop
  run kill -0 "$runner"
  [ "$status" -ne 0 ]
  for p in $pids; do
    run kill -0 "$p"
    [ "$status" -ne 0 ]
  done
  # Nor any helper of the run on the host (forwarders, simulators, unshare):
  # they all name the run folder. (A later router may reuse the namespace's
  # number, so the namespace itself is not looked for.)
  run pgrep -af "$rundir"
  echo "left behind: $output"
  [ "$status" -ne 0 ]
  run grep -c "$rundir" /proc/self/mountinfo
  [ "$output" = 0 ]
  [ ! -e "$rundir" ]
  # The forwarded ports are closed again.
  run sh -c "ss -Hltn | grep -c '${WEB%:*}:'"
  [ "$output" = 0 ]
  run console
  order=$(grep '^order: stop' "$ROUTER_STATE/console" | tr '\n' ' ')
  # K05 < K20 (enabled above) < K40 (a, then b) < K95; t_five has no STOP.
  [ "$order" = "order: stop t_early order: stop t_nostart order: stop t_a order: stop t_b order: stop t_late " ]
  [[ "$output" == *"- reboot complete -"* ]]
  [[ "$output" == *"router: stopped"* ]]
}
