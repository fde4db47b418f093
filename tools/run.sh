#!/usr/bin/env bash
# Boots the firmware on this machine. Until the root file system runner exists
# this starts the system bus in the foreground.
set -euo pipefail
build=${1:-build/host}
exec "$build/bin/ubusd" -s /tmp/qt58-ubus.sock
