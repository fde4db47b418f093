#!/usr/bin/env bats
# The runner: namespaces of its own, hardware hooks, the web and Modbus TCP
# ports reachable from the host, and a reboot that ends the run.

load "$FW_TOP/sim/runner/tests/router.bash"

setup_file() {
  export HOOK_LOG="$BATS_FILE_TMPDIR/hook.log"
  router_boot --hook "$BATS_TEST_DIRNAME/hook-sample"
}

teardown_file() {
  router_stop
}

setup() {
  router_info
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
  run rexec sh -c 'exec 3<>/dev/ttyUSB3; echo AT >&3; read -r line <&3; echo "$line"'
  [ "$output" = AT ]
  run rexec cat "/sys/class/leds/qt-58:green:usr/trigger"
  [ "$output" = none ]
  run rexec sh -c 'wc -c < /dev/mtd2'
  [ "$output" = 4096 ]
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

@test "reboot logs the request and ends the run" {
  local runner
  runner=$(runner_pid)
  rexec /sbin/reboot -d 2 &
  sleep 0.8
  run rexec logread
  [[ "$output" == *"user.notice reboot: reboot requested"* ]]
  wait_until 30 sh -c "! kill -0 $runner 2>/dev/null"
  run console
  [[ "$output" == *"procd: - reboot - requested by "[0-9]* ]]
  [[ "$output" == *"router: stopped"* ]]
  run cat "$HOOK_LOG"
  [ "${lines[3]}" = host-stop ]
}
