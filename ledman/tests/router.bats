#!/usr/bin/env bats
# The LED manager in the booted router: started by the service manager from
# its start script, with the shipped configuration, the board's LED class
# (ledfs, through its runner hook) and two simulated modems behind cellulard,
# whose first status request after boot ends it until its respawn.

load "$FW_TOP/tests/lib/router.bash"

setup_file() {
  export MODEM_LTE1='{"creg": 1, "net_type": "FDD LTE", "cgatt": 1}'
  export MODEM_LTE2='{"creg": 5, "net_type": "WCDMA", "cgatt": 0}'
  router_boot
}

teardown_file() {
  router_stop
}

setup() {
  router_info
}

led() {  # led NAME ATTR
  rexec cat "/sys/class/leds/$1/$2"
}

@test "ledman runs from its start script, after cellulard and stopped before it" {
  run rexec ls /etc/rc.d
  [[ "$output" == *S90ledman* ]]
  [[ "$output" == *K15ledman* ]]
  [[ "$output" == *S80cellulard* ]]
  [[ "$output" == *K20cellulard* ]]
  run rexec procd call list '{"name":"ledman","verbose":true}'
  flat=$(echo "$output" | tr -d ' \t\n')
  [[ "$flat" == *'"command":["\/usr\/bin\/ledman"]'* ]]
  [[ "$flat" == *'"stdout":true,"stderr":true'* ]]
  [[ "$flat" == *'"respawn":{"threshold":3600,"timeout":5,"retry":5}'* ]]
  [[ "$flat" == *'"running":true'* ]]
}

@test "the board's LEDs show both modems through the shipped configuration" {
  # cellulard ends at ledman's first request and comes back 5 s later.
  wait_until 40 sh -c "'$FW_TOP/sim/runner/router-exec' $INIT_PID cat /sys/class/leds/qt-58:amber:sig2/trigger | grep -q '\[timer\]'"
  [ "$(led qt-58:amber:sig1 trigger)" = "[none] timer netdev " ]
  [ "$(led qt-58:amber:sig1 brightness)" = "1" ]
  [ "$(led qt-58:amber:net1 brightness)" = "1" ]
  [ "$(led qt-58:amber:sig2 delay_on)" = "5000" ]
  [ "$(led qt-58:amber:sig2 delay_off)" = "1000" ]
  [ "$(led qt-58:amber:net2 brightness)" = "0" ]
  rexec test -f /var/cellular
  # ledman writes only its own LEDs, and net2 stays recorded off (the
  # activity LEDs are the platform's LED service's).
  run grep -c -E '^qt-58:amber:(sig|net)[12] ' "$RUNDIR/leds.log"
  [ "$output" -eq 7 ]
  run grep -E '^qt-58:amber:net2 ' "$RUNDIR/leds.log"
  [ "$status" -eq 1 ]
  run rexec logread
  [[ "$output" == *"Callback received:< [ { "* ]]
}
