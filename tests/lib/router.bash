# The bats files' router (the Python tests have fwtest/router.py): boots the
# assembled root file system in the runner, in the background, and stops it
# again by its process id.
#
#   router_boot [RUNNER OPTION...]   assemble, boot, wait for the end of boot
#   rexec COMMAND [ARG...]           run a command inside the router
#   router_stop                      shut down (SIGTERM), wait for the end,
#                                    SIGKILL after 45 s
#   wait_until SECONDS COMMAND...    poll until the command succeeds
#
# Tests use setup_file/teardown_file with one router per file.

ROUTER_STATE="${BATS_FILE_TMPDIR:?}/router"

wait_until() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

router_boot() {
  mkdir -p "$ROUTER_STATE"
  "$FW_TOP/image/rootfs/assemble" "$FW_BUILD" "$ROUTER_STATE/tree" >/dev/null
  # The time-out ends a forgotten router: a test never leaves one behind.
  "$FW_TOP/sim/runner/run-router" --tree "$ROUTER_STATE/tree" --build "$FW_BUILD" --quiet --timeout 170 \
    --info "$ROUTER_STATE/info" "$@" >"$ROUTER_STATE/console" 2>&1 3>&- &
  echo $! >"$ROUTER_STATE/runner.pid"
  wait_until 30 grep -q -- '- init complete -' "$ROUTER_STATE/console" || {
    cat "$ROUTER_STATE/console" >&2
    return 1
  }
  wait_until 10 test -s "$ROUTER_STATE/info"
  # shellcheck disable=SC1091
  . "$ROUTER_STATE/info"
  export INIT_PID RUNDIR WEB MODBUS
}

router_info() {
  # shellcheck disable=SC1091
  . "$ROUTER_STATE/info"
  export INIT_PID RUNDIR WEB MODBUS
}

rexec() {
  "$FW_TOP/sim/runner/router-exec" "$INIT_PID" "$@"
}

runner_pid() {
  cat "$ROUTER_STATE/runner.pid"
}

router_stop() {
  local pid
  pid=$(runner_pid 2>/dev/null) || return 0
  kill -TERM "$pid" 2>/dev/null || true
  wait_until 45 sh -c "! kill -0 $pid 2>/dev/null" || kill -KILL "$pid" 2>/dev/null || true
}

console() {
  cat "$ROUTER_STATE/console"
}
