#!/bin/sh
# Bus round trips against a plain Unix-socket echo, in one run.
#   make build && bench/bus/run.sh [COUNT] [BUILD_DIR]
# Starts its own ubusd on a private socket and stops it by its pid.
set -eu
count=${1:-20000}
build=${2:-build/host}
case "$count" in ''|*[!0-9]*) echo "usage: $0 [COUNT] [BUILD_DIR]" >&2; exit 1 ;; esac
dir=$(mktemp -d)
"$build/bin/ubusd" -s "$dir/ubus.sock" &
daemon=$!
trap 'kill "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null; rm -rf "$dir"' EXIT INT TERM
i=0
while [ ! -S "$dir/ubus.sock" ] && [ "$i" -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
UBUS_SOCKET="$dir/ubus.sock" "$build/bin/bus_bench" -n "$count"
