# Shared by the watchdog and scheduled reboot tests: one router per file,
# with the modem manager of sim/gsmd and the tree's own fetch tool.

load "$FW_TOP/tests/lib/router.bash"

boot_router() {  # boot_router [RUNNER OPTION...]
  local overlay="$BATS_FILE_TMPDIR/overlay"
  mkdir -p "$overlay/www-test"
  printf 'ok\n' > "$overlay/www-test/ok.txt"
  : > "$overlay/www-test/empty.txt"
  router_boot --overlay "$overlay" "$@"
}

# put FILE: writes standard input to FILE inside the router.
put() {
  rexec sh -c 'cat > "$1"' sh "$1"
}

# The log lines of one tag written since the last log_mark, without their heads.
log_mark() {
  rexec sh -c 'logread | wc -l' > "$BATS_FILE_TMPDIR/logmark"
}
log_since() {
  local from
  from=$(cat "$BATS_FILE_TMPDIR/logmark")
  rexec logread | tail -n +$((from + 1)) | grep -F " $1: " | sed "s/^.* $1: //"
}
