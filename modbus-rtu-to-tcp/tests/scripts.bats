#!/usr/bin/env bats
# The start script and the first-boot script of the gateway. The start script
# runs with the platform's shell configuration functions and the uci command;
# the service manager's procd_* calls are recorded.

setup() {
	T="$(mktemp -d)"
	export UCI_CONFIG_DIR="$T/config"
	mkdir -p "$UCI_CONFIG_DIR"
	cp "$FW_TOP/modbus-rtu-to-tcp/files/etc/config/modbus-rtu-to-tcp" "$UCI_CONFIG_DIR/"
	PATH="$FW_BIN:$PATH"
	SCRIPT="$FW_TOP/modbus-rtu-to-tcp/files/etc/init.d/modbus-rtu-to-tcp"
	# the platform's functions, reading their helper from the source tree
	sed "s|^\. /lib/config/uci.sh|. '$FW_TOP/platform/uci/files/lib/config/uci.sh'|" \
		"$FW_TOP/platform/uci/files/lib/functions.sh" > "$T/functions.sh"
}

teardown() {
	rm -rf "$T"
}

# Runs one function of the start script the way rc.common would.
run_script() {
	run sh -c '
		. "$1/functions.sh"
		procd_open_instance() { echo "open_instance"; }
		procd_set_param() { echo "set_param $*"; }
		procd_close_instance() { echo "close_instance"; }
		procd_add_reload_trigger() { echo "reload_trigger $*"; }
		. "$2"
		echo "START=$START STOP=$STOP USE_PROCD=$USE_PROCD"
		"$3"
	' sh "$T" "$SCRIPT" "$1"
}

@test "modbus start script: not enabled starts nothing" {
	run_script start_service
	[ "$status" -eq 0 ]
	[ "${lines[0]}" = "START=80 STOP=20 USE_PROCD=1" ]
	[ "${lines[1]}" = "Service was not enabled" ]
	[ "${#lines[@]}" -eq 2 ]
}

@test "modbus start script: only the value 1 enables" {
	for v in yes true on 2; do
		uci -c "$UCI_CONFIG_DIR" set modbus-rtu-to-tcp.global.enabled="$v"
		uci -c "$UCI_CONFIG_DIR" commit modbus-rtu-to-tcp
		run_script start_service
		[ "${lines[1]}" = "Service was not enabled" ]
	done
}

@test "modbus start script: enabled starts one instance" {
	uci -c "$UCI_CONFIG_DIR" set modbus-rtu-to-tcp.global.enabled=1
	uci -c "$UCI_CONFIG_DIR" commit modbus-rtu-to-tcp
	run_script start_service
	[ "$status" -eq 0 ]
	[ "${lines[1]}" = "open_instance" ]
	[ "${lines[2]}" = "set_param command /usr/bin/modbus-rtu-to-tcp -c /etc/config/" ]
	[ "${lines[3]}" = "set_param respawn 3600 5 5" ]
	[ "${lines[4]}" = "set_param file /etc/config/modbus-rtu-to-tcp" ]
	[ "${lines[5]}" = "set_param stdout 1" ]
	[ "${lines[6]}" = "set_param stderr 1" ]
	[ "${lines[7]}" = "close_instance" ]
}

@test "modbus start script: reload trigger on its package" {
	run_script service_triggers
	[ "${lines[1]}" = "reload_trigger modbus-rtu-to-tcp" ]
}

@test "modbus start script: POSIX shell for busybox ash" {
	busybox sh -n "$SCRIPT"
	busybox sh -n "$FW_TOP/modbus-rtu-to-tcp/files/etc/uci-defaults/modbus-rtu-tcp"
}

@test "modbus first-boot script: drops the web menu caches" {
	# The script is read before the private /tmp hides a tree that lies below it.
	cp "$FW_TOP/modbus-rtu-to-tcp/files/etc/uci-defaults/modbus-rtu-tcp" "$T/first-boot"
	run unshare -m --propagation private sh -c '
		exec 9<"$1" &&
		mount -t tmpfs none /tmp &&
		touch /tmp/luci-indexcache /tmp/keep &&
		mkdir -p /tmp/luci-modulecache/x &&
		sh /dev/fd/9; echo "status $?"; ls /tmp
	' sh "$T/first-boot"
	[ "${lines[0]}" = "status 0" ]
	[ "${lines[1]}" = "keep" ]
	[ "${#lines[@]}" -eq 2 ]
}
