#!/usr/bin/env bats
# The command line of ledman: outputs, streams and exit statuses. Where the
# options let the manager run, it goes on to the bus; with no bus there it
# ends with "Failed to connect to ubus" and status 255, which shows that the
# options were accepted.

setup() {
  LEDMAN="$FW_BIN/ledman"
  export UBUS_SOCKET="$BATS_TEST_TMPDIR/no-bus.sock"
  USAGE="$(printf '%s\n' \
    'Usage: led [options]' \
    '' \
    'LED Daemon' \
    '' \
    '' \
    '    -h, --help        show this help message and exit' \
    '    -p, --path=<str>  Path to configuration file' \
    '' \
    '')"
}

# Runs ledman with the arguments; sets out, err, rc. Command substitution
# drops trailing line ends, so the byte count is kept as well (and USAGE
# lacks the last three line ends).
run_ledman() {
  rc=0
  "$LEDMAN" "$@" >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err" || rc=$?
  out="$(cat "$BATS_TEST_TMPDIR/out")"
  err="$(cat "$BATS_TEST_TMPDIR/err")"
  out_bytes=$(wc -c <"$BATS_TEST_TMPDIR/out")
}

usage_bytes() { printf '%s\n\n\n' "$USAGE" | wc -c; }

@test "usage text is nine lines, byte for byte" {
  run_ledman -h
  [ "$rc" -eq 0 ]
  printf '%s\n\n\n' "$USAGE" | cmp - "$BATS_TEST_TMPDIR/out"
  [ "$(wc -l <"$BATS_TEST_TMPDIR/out")" -eq 9 ]
  [ -z "$err" ]
}

@test "help in all its forms: usage on stdout, status 0, later arguments not looked at" {
  for args in "-h" "--help" "--help=x" "-hx" "-hp" "-h -x" "-h -p" "word --help" \
              "- --help -x" "--help --path" "-p /tmp/cfg -h"; do
    # shellcheck disable=SC2086
    run_ledman $args
    echo "args: $args rc=$rc err=$err"
    [ "$rc" -eq 0 ]
    [ "$out_bytes" -eq "$(usage_bytes)" ]
    [ "${out%%$'\n'*}" = "Usage: led [options]" ]
    [ -z "$err" ]
  done
}

@test "-p then -h takes -h as the directory" {
  run_ledman -p -h
  [ "$rc" -eq 255 ]
  [ "$out" = "path: -h" ]
  [ "$err" = "Failed to connect to ubus" ]
}

@test "unknown options: the whole argument on stderr, usage on stdout, status 1" {
  for arg in -x --pat=/x --no-help --pathx --help2 -xh --HELP --p; do
    run_ledman "$arg" -h
    echo "arg: $arg rc=$rc err=$err"
    [ "$rc" -eq 1 ]
    [ "$err" = "error: unknown option \`$arg\`" ]
    printf '%s\n\n\n' "$USAGE" | cmp - "$BATS_TEST_TMPDIR/out"
  done
}

@test "a path option without a value: the short or long name, status 1, no usage" {
  run_ledman -p
  [ "$rc" -eq 1 ]
  [ "$err" = "error: option \`-p\` requires a value" ]
  [ "$out_bytes" -eq 0 ]

  run_ledman word --path
  [ "$rc" -eq 1 ]
  [ "$err" = "error: option \`--path\` requires a value" ]
  [ "$out_bytes" -eq 0 ]
}

@test "the four forms of the path option name the same directory" {
  for args in "-p /tmp/cfg" "-p/tmp/cfg" "--path=/tmp/cfg" "--path /tmp/cfg"; do
    # shellcheck disable=SC2086
    run_ledman $args
    echo "args: $args rc=$rc out=$out err=$err"
    [ "$rc" -eq 255 ]
    [ "$out" = "path: /tmp/cfg" ]
    [ "$err" = "Failed to connect to ubus" ]
  done
}

@test "a later path replaces an earlier one; an empty long value is a value" {
  run_ledman -p /one --path=/two -p/three
  [ "$rc" -eq 255 ]
  [ "$out" = "path: /three" ]

  run_ledman --path=
  [ "$rc" -eq 255 ]
  [ "$out" = "path: " ]
}

@test "plain words, a lone dash and what follows -- are no options" {
  for args in "word" "-" "-- -x" "-- --help" "word -- -p" "-p /a -- -x"; do
    # shellcheck disable=SC2086
    run_ledman $args
    echo "args: $args rc=$rc out=$out err=$err"
    [ "$rc" -eq 255 ]
    [ "$err" = "Failed to connect to ubus" ]
    case "$args" in
      "-p /a -- -x") [ "$out" = "path: /a" ] ;;
      *) [ "$out_bytes" -eq 0 ] ;;
    esac
  done
}

@test "arguments are taken in order: -x before -h is an error" {
  run_ledman -x -h
  [ "$rc" -eq 1 ]
  [ "$err" = "error: unknown option \`-x\`" ]
  printf '%s\n\n\n' "$USAGE" | cmp - "$BATS_TEST_TMPDIR/out"
}

@test "the target build answers the same under qemu" {
  target="$FW_TOP/build/mipsel/bin/ledman"
  qemu=$(command -v qemu-mipsel-static) || skip "no qemu-mipsel-static"
  [ -x "$target" ] || skip "no target build"
  for args in "-h" "-x" "-p" "--path" "-p/tmp/cfg"; do
    # shellcheck disable=SC2086
    run_ledman $args
    host="$rc|$(cat "$BATS_TEST_TMPDIR/out")|$err"
    rc=0
    # shellcheck disable=SC2086
    "$qemu" "$target" $args >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err" || rc=$?
    echo "args: $args host: $host target rc: $rc"
    [ "$host" = "$rc|$(cat "$BATS_TEST_TMPDIR/out")|$(cat "$BATS_TEST_TMPDIR/err")" ]
  done
}
