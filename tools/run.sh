#!/usr/bin/env bash
# Boots the firmware on this machine: assembles the root file system of the
# host build and starts it in the router runner, in the foreground, showing
# the boot and the system log. Ctrl-C shuts the router down.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build/host}
"$top/image/rootfs/assemble" "$build" "$top/build/rootfs/host"
exec "$top/sim/runner/run-router" --tree "$top/build/rootfs/host" --build "$build"
