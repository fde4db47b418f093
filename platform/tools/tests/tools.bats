#!/usr/bin/env bats
# flock as the start scripts use it: by descriptor, around a command, non-blocking.

setup() {
  FLOCK="$FW_BIN/flock"
  D=$(mktemp -d)
}

teardown() {
  if [ -n "${holder:-}" ]; then
    pkill -P "$holder" 2>/dev/null
    kill "$holder" 2>/dev/null
  fi
  rm -rf "$D"
}

hold_lock() {  # holds $D/lock for a while in the background
  "$FLOCK" "$D/lock" sleep 30 >/dev/null 2>&1 3>&- &
  holder=$!
  for _ in $(seq 50); do
    "$FLOCK" -n "$D/lock" true || return 0
    sleep 0.05
  done
  return 1
}

@test "a held lock makes -n fail with 1 and -w give up after its time" {
  hold_lock
  run "$FLOCK" -n "$D/lock" echo never
  [ "$status" -eq 1 ] && [ -z "$output" ]
  start=$(date +%s%N)
  run "$FLOCK" -w 1 "$D/lock" true
  [ "$status" -eq 1 ]
  [ $(( ($(date +%s%N) - start) / 1000000 )) -ge 900 ]
}

@test "the command runs under the lock and its status is returned" {
  run "$FLOCK" "$D/lock" sh -c 'exit 7'
  [ "$status" -eq 7 ]
  run "$FLOCK" "$D/lock" -c 'echo "$0"; exit 3'
  [ "$status" -eq 3 ] && [ "$output" = sh ]
}

@test "a lock taken by descriptor serialises two writers" {
  for n in 1 2 3 4; do
    ( exec 9>"$D/lock"; "$FLOCK" 9; v=$(cat "$D/count" 2>/dev/null || echo 0); sleep 0.1; echo $((v + 1)) > "$D/count" ) &
  done
  wait
  [ "$(cat "$D/count")" = 4 ]
}

@test "an unlock by descriptor releases the lock for others" {
  exec 9>"$D/lock"
  "$FLOCK" 9
  run "$FLOCK" -n "$D/lock" true
  [ "$status" -eq 1 ]
  "$FLOCK" -u 9
  run "$FLOCK" -n "$D/lock" true
  [ "$status" -eq 0 ]
  exec 9>&-
}

@test "usage errors" {
  run "$FLOCK"
  [ "$status" -eq 64 ]
  run "$FLOCK" -u "$D/lock" true
  [ "$status" -eq 64 ]
  run "$FLOCK" /nonexistent/dir/lock true
  [ "$status" -eq 66 ]
}
