#!/usr/bin/env bats
# The runner: namespaces of its own, hardware hooks, the board's simulated
# flash, the web and Modbus TCP ports reachable from the host, a reboot that
# boots the router again, and --no-reboot, with which a reboot ends the run.

load "$FW_TOP/tests/lib/router.bash"

setup_file() {
  export HOOK_LOG="$BATS_FILE_TMPDIR/hook.log"
  # Run folders as a killed run leaves them (its runner gone), as a live run
  # has them, and as a runner that records none does.
  sleep 300 </dev/null >/dev/null 2>&1 &
  echo $! > "$BATS_FILE_TMPDIR/live.pid"
  local gone dead live plain
  gone=$(sh -c 'echo $$')
  dead=$(mktemp -d /tmp/qt58-router.XXXXXX)
  live=$(mktemp -d /tmp/qt58-router.XXXXXX)
  plain=$(mktemp -d /tmp/qt58-router.XXXXXX)
  echo "$gone 1" > "$dead/runner"
  echo "$(cat "$BATS_FILE_TMPDIR/live.pid") $("$FW_TOP/sim/runner/proc-start" "$(cat "$BATS_FILE_TMPDIR/live.pid")")" > "$live/runner"
  printf '%s\n' "$dead" "$live" "$plain" > "$BATS_FILE_TMPDIR/rundirs"
  router_boot --hook "$BATS_TEST_DIRNAME/hook-sample"
}

teardown_file() {
  router_stop
  kill "$(cat "$BATS_FILE_TMPDIR/live.pid")" 2>/dev/null || true
  xargs rm -rf < "$BATS_FILE_TMPDIR/rundirs"
}

setup() {
  router_info
}

@test "a new run removes the run folder of a run whose runner is gone, and no other" {
  local dead live plain
  { read -r dead; read -r live; read -r plain; } < "$BATS_FILE_TMPDIR/rundirs"
  [ ! -e "$dead" ]
  [ -f "$live/runner" ]
  [ -d "$plain" ]
  # the run's own folder names its runner
  read -r pid start < "$RUNDIR/runner"
  [ "$pid" = "$(runner_pid)" ]
  [ "$start" = "$("$FW_TOP/sim/runner/proc-start" "$pid")" ]
}

@test "root's password is this run's; the tree keeps its own" {
  local pw hash
  pw=$(sed -n 's/.*log in as root with the password \([^ ]*\) .*/\1/p' "$ROUTER_STATE/console")
  [ ${#pw} -ge 12 ]
  hash=$(rexec sed -n 's/^root:\([^:]*\):.*/\1/p' /etc/shadow)
  [ "$(openssl passwd -6 -salt "$(echo "$hash" | cut -d'$' -f3)" "$pw")" = "$hash" ]
  run grep '^root:' "$ROUTER_STATE/tree/etc/shadow"
  [[ "$output" != *"$hash"* ]]
}

@test "the router has its own host name, processes and network" {
  local host
  host=$(hostname)
  rexec hostname runner-test
  run rexec hostname
  [ "$output" = runner-test ]
  [ "$(hostname)" = "$host" ]
  run rexec sh -c 'cat /proc/1/comm'
  [ "$output" = procd ]
  [ "$(readlink /proc/$INIT_PID/ns/net)" != "$(readlink /proc/self/ns/net)" ]
  [ "$(readlink /proc/$INIT_PID/ns/mnt)" != "$(readlink /proc/self/ns/mnt)" ]
  run rexec ip -o link
  [[ "$output" == *"lo:"* ]]
  [ "${#lines[@]}" -eq 1 ]
}

@test "the root is a copy in memory: changes do not reach the assembled tree" {
  rexec sh -c 'echo changed > /etc/runner-test'
  [ ! -e "$ROUTER_STATE/tree/etc/runner-test" ]
  run rexec sh -c 'awk "\$2 == \"/\" {print \$3}" /proc/mounts'
  [ "$output" = tmpfs ]
}

@test "host libraries are there read-only" {
  run rexec sh -c 'echo x > /usr/lib/x86_64-linux-gnu/runner-test'
  [ "$status" -ne 0 ]
  run rexec procd call list '{}'
  [ "$status" -eq 0 ]
}

@test "hardware hooks run on the host and in the router's root" {
  run cat "$HOOK_LOG"
  [ "${lines[0]}" = host-start ]
  [ "${lines[1]}" = root-prepare ]
  [ "${lines[2]}" = router-up ]
  wait_until 5 rexec test -s /tmp/hook-saw-bus
  run rexec cat /tmp/hook-saw-bus
  [[ "$output" == *service* ]]
  run rexec sh -c 'exec 3<>/dev/ttyUSB1; echo AT >&3; read -r line <&3; echo "$line"'
  [ "$output" = AT ]
  run rexec cat "/sys/class/leds/sample:green:led/trigger"
  [ "$output" = none ]
}

@test "the board's flash partitions are in the kernel's MTD class and their devices" {
  # laid out from the board description, in its order
  run rexec sh -c 'for d in /sys/class/mtd/mtd*; do echo "${d##*/} $(cat $d/name) $(cat $d/size) $(cat $d/erasesize) $(cat $d/flags)"; done'
  [ "$output" = "mtd0 RouterBoot 262144 4096 0x800
mtd1 bootloader1 61440 4096 0x800
mtd2 hard_config 4096 4096 0x800
mtd3 bootloader2 61440 4096 0x800
mtd4 soft_config 4096 4096 0xc00
mtd5 bios 4096 4096 0x800
mtd6 firmware 16515072 4096 0xc00" ]
  # the factory data, also where RouterBoot holds hard_config
  run rexec sh -c 'dd if=/dev/mtd2 bs=1 skip=92 count=14 2>/dev/null; echo; dd if=/dev/mtdblock0 bs=1 skip=$((0xf000 + 92)) count=14 2>/dev/null'
  [ "${lines[0]}" = QT58-SIM-00001 ] && [ "${lines[1]}" = QT58-SIM-00001 ]
  # read-only partitions refuse writes; the others keep what was written, in the run folder
  run rexec sh -c 'echo x > /dev/mtd2'
  [ "$status" -ne 0 ]
  rexec sh -c 'echo flash-bytes | dd of=/dev/mtd4 conv=notrunc 2>/dev/null'
  [ "$(head -c 11 "$RUNDIR/flash/mtd4")" = flash-bytes ]
  [ "$(rexec head -c 11 /dev/mtdblock4)" = flash-bytes ]
}

@test "the simulators of sim/ are in place: modem AT port, LEDs, modem manager" {
  run rexec sh -c 'exec 3<>/dev/ttyUSB7; printf "AT\r" >&3; sleep 0.5; dd bs=256 count=1 <&3 2>/dev/null'
  [[ "$output" == *OK* ]]
  run rexec sh -c 'ls /sys/class/leds | grep "^qt-58:"'
  [ "${#lines[@]}" -eq 9 ]
  [[ "$output" == *"qt-58:amber:sig2"* ]]
  # the LED class as the kernel has it: no delay files without the timer trigger
  run rexec cat "/sys/class/leds/qt-58:amber:net1/trigger"
  [[ "$output" == *"[none]"* ]]
  run rexec test -e "/sys/class/leds/qt-58:amber:net1/delay_on"
  [ "$status" -ne 0 ]
  run rexec ubus call gsmd get_modems
  [ "$status" -eq 0 ]
  [[ "$output" == *'"1"'* && "$output" == *'"2"'* ]]
}

@test "the web and Modbus TCP ports are reachable at the printed loopback address" {
  [[ "$WEB" == 127.* ]]
  grep -q "web interface at http://${WEB%:80}/ , Modbus TCP at $MODBUS" "$ROUTER_STATE/console"
  rexec sh -c 'mkdir -p /tmp/www && echo "router page" > /tmp/www/index.html'
  if rexec test -x /usr/sbin/uhttpd; then
    # the image's own web server holds port 80: its start page must come through
    wait_until 10 sh -c "printf 'GET / HTTP/1.0\r\n\r\n' | timeout 5 socat - TCP4:$WEB | grep -q cgi-bin/luci/"
  else
    rexec httpd -p 80 -h /tmp/www
    run sh -c "printf 'GET /index.html HTTP/1.0\r\n\r\n' | timeout 5 socat - TCP4:$WEB"
    [[ "$output" == *"router page"* ]]
  fi
  rexec httpd -p 502 -h /tmp/www
  run sh -c "printf 'GET /index.html HTTP/1.0\r\n\r\n' | timeout 5 socat - TCP4:$MODBUS"
  [[ "$output" == *"router page"* ]]
}

@test "reboot boots the router again: the tree anew, the flash and the run stay" {
  local runner old_pid
  runner=$(runner_pid)
  old_pid=$INIT_PID
  rexec sh -c 'echo gone > /etc/runner-test-reboot; echo stays | dd of=/dev/mtd4 conv=notrunc 2>/dev/null'
  rexec /sbin/reboot -d 1 &
  sleep 0.6
  run rexec logread
  [[ "$output" == *"user.notice reboot: reboot requested"* ]]
  wait_until 40 sh -c "[ \$(grep -c -- '- init complete -' '$ROUTER_STATE/console') -ge 2 ]"
  kill -0 "$runner"
  router_info
  [ "$INIT_PID" != "$old_pid" ]
  run console
  [[ "$output" == *"procd: - reboot - requested by "[0-9]* ]]
  [[ "$output" == *"router: rebooting"* ]]
  run rexec test -e /etc/runner-test-reboot
  [ "$status" -ne 0 ]
  [ "$(rexec head -c 5 /dev/mtd4)" = stays ]
  # the same address, into the new boot's network namespace
  run sh -c "printf 'GET / HTTP/1.0\r\n\r\n' | timeout 5 socat - TCP4:$WEB"
  [ "$status" -eq 0 ]
  # hooks: the per-boot calls again, the per-run ones once
  run cat "$HOOK_LOG"
  [ "$output" = "host-start
root-prepare
router-up
root-prepare
router-up" ]
}

@test "with --no-reboot a reboot ends the run" {
  local runner
  router_stop
  router_boot --hook "$BATS_TEST_DIRNAME/hook-sample" --no-reboot
  runner=$(runner_pid)
  rexec /sbin/reboot &
  wait_until 30 sh -c "! kill -0 $runner 2>/dev/null"
  run console
  [[ "$output" == *"procd: - reboot - requested by "[0-9]* ]]
  [[ "$output" == *"router: reboot requested: the run ends (--no-reboot)"* ]]
  [[ "$output" == *"router: stopped"* ]]
  [ "$(tail -n 1 "$HOOK_LOG")" = host-stop ]
}
