#!/usr/bin/env bats
# The cron service: started only while /etc/crontabs holds a crontab, and
# the root crontab's lines run by the cron daemon (a minute at most).

load "$FW_TOP/sim/runner/tests/router.bash"

setup_file() {
  router_boot --overlay "$BATS_TEST_DIRNAME/cron-overlay"
}

teardown_file() {
  router_stop
}

setup() {
  router_info
}

@test "cron runs with the crontab directory, its log level and the system time zone" {
  run rexec procd call list '{"name":"cron","verbose":true}'
  [[ "$output" == *'"running":true'* ]]
  [[ "$(echo "$output" | tr -d ' \t\n')" == *'"command":["\/usr\/sbin\/crond","-f","-c","\/etc\/crontabs","-l","9"]'* ]]
  [[ "$(echo "$output" | tr -d ' \t\n')" == *'"env":{"TZ":"IST-5:30"}'* ]]
}

@test "a line of the root crontab is run by crond" {
  wait_until 75 rexec test -s /tmp/cron.out
  run rexec cat /tmp/cron.out
  [ "${lines[0]}" = "cron ran" ]
}

@test "without a crontab the cron service starts no daemon" {
  rexec sh -c 'rm -f /etc/crontabs/root && /etc/init.d/cron restart'
  run rexec procd call list '{"name":"cron"}'
  [[ "$output" != *'"running":true'* ]]
  run rexec pidof crond
  [ "$status" -ne 0 ]
}
