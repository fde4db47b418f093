#!/usr/bin/env bats
# The cron service: started only while /etc/crontabs holds a crontab, and
# the root crontab's lines run by the cron daemon (a minute at most). The
# system time zone of /etc/TZ as services, start scripts and login shells get
# it.

load "$FW_TOP/tests/lib/router.bash"

setup_file() {
  router_boot --overlay "$BATS_TEST_DIRNAME/cron-overlay"
}

teardown_file() {
  router_stop
}

setup() {
  router_info
}

# TZ in the environment of the running PROGRAM
tz_of() {
  rexec sh -c "tr '\\0' '\\n' < /proc/\$(pidof $1)/environ | sed -n 's/^TZ=//p'"
}

tz_is() {
  [ "$(tz_of "$1")" = "$2" ]
}

@test "cron runs with the crontab directory, its log level and the system time zone" {
  run rexec procd call list '{"name":"cron","verbose":true}'
  [[ "$output" == *'"running":true'* ]]
  [[ "$(echo "$output" | tr -d ' \t\n')" == *'"command":["\/usr\/sbin\/crond","-f","-c","\/etc\/crontabs","-l","9"]'* ]]
  run tz_of crond
  [ "$output" = IST-5:30 ]
}

@test "services, start scripts and login shells get the zone of /etc/TZ" {
  run rexec cat /tmp/t_zone.script
  [ "$output" = "IST-5:30 +0530" ]
  run tz_of syslogd
  [ "$output" = IST-5:30 ]
  run rexec sh -l -c 'echo "$TZ $(date +%z)"'
  [ "$output" = "IST-5:30 +0530" ]
}

@test "a zone changed in the system package counts for services started after it" {
  local cet='CET-1CEST,M3.5.0,M10.5.0/3'
  rexec sh -c "uci set system.@system[0].timezone='$cet' && uci commit system &&
    ubus call service event '{\"type\":\"config.change\",\"data\":{\"package\":\"system\"}}'"
  wait_until 10 rexec grep -q CET /etc/TZ
  # the system service's reload restarts cron
  wait_until 10 tz_is crond "$cet"
  # a script started with another zone in its environment takes the file's
  rexec env TZ=UTC /etc/init.d/t_zone restart
  run rexec cat /tmp/t_zone.script
  [ "$output" = "$cet +0100" ]
  run tz_of sleep
  [ "$output" = "$cet" ]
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
