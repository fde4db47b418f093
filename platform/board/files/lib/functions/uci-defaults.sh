#!/bin/sh
# Board description helpers for the scripts of /etc/board.d. Each script
# calls board_config_update, describes its board, then board_config_flush;
# the description collects in /etc/board.json, which config_generate turns
# into the default configuration.

. /usr/share/libubox/jshn.sh

BOARD_JSON="${BOARD_JSON:-/etc/board.json}"

# The board's name as the platform recorded it at boot (first compatible
# string of the device tree).
board_name() {
	[ -e /tmp/sysinfo/board_name ] && cat /tmp/sysinfo/board_name || echo "generic"
}

# Makes the object NAME of the current one current, creating it if needed.
_ucidef_enter() {
	json_select "$1" 2>/dev/null || json_add_object "$1"
}

board_config_update() {
	local model
	json_init
	[ -s "$BOARD_JSON" ] && json_load_file "$BOARD_JSON"
	_ucidef_enter model
	json_get_var model id
	if [ -z "$model" ]; then
		json_add_string id "$(board_name)"
		[ -e /tmp/sysinfo/model ] && json_add_string name "$(cat /tmp/sysinfo/model)"
	fi
	json_select ..
}

board_config_flush() {
	local dir tmp
	dir=$(dirname "$BOARD_JSON")
	mkdir -p "$dir"
	tmp="$dir/.board.json.$$"
	json_dump -i > "$tmp" && mv "$tmp" "$BOARD_JSON"
}

# ucidef_set_interface IFACE KEY VALUE ...: facts of a logical interface.
ucidef_set_interface() {
	local iface="$1"
	shift
	[ -n "$iface" ] || return 1
	_ucidef_enter network
	_ucidef_enter "$iface"
	while [ $# -ge 2 ]; do
		json_add_string "$1" "$2"
		shift 2
	done
	json_select ..
	json_select ..
}

ucidef_set_interface_macaddr() {
	ucidef_set_interface "$1" macaddr "$2"
}

# ucidef_add_switch NAME PORT...: a switch whose ports are given as
# "NUM:ROLE" (a front port in the VLAN of ROLE) or "NUM@DEVICE" (the CPU
# port on the Ethernet device DEVICE). Each role gets its own VLAN, numbered
# from 1 in the order of first appearance, with the CPU port in it; the CPU
# port is tagged when it carries more than one VLAN. The logical interface
# of each role is bound to DEVICE.VLAN.
ucidef_add_switch() {
	local name="$1" all arg role roles="" cpu_num="" cpu_dev="" vlan ports tag=""
	shift
	[ -n "$name" ] || return 1
	all="$*"

	for arg in $all; do
		case "$arg" in
		[0-9]*:?*)
			role="${arg#*:}"
			case " $roles " in *" $role "*) ;; *) roles="${roles:+$roles }$role" ;; esac
			;;
		[0-9]*@?*)
			cpu_num="${arg%%@*}"
			cpu_dev="${arg#*@}"
			;;
		*) return 1 ;;
		esac
	done
	case "$roles" in *" "*) tag="t" ;; esac

	_ucidef_enter switch
	_ucidef_enter "$name"
	json_add_boolean enable 1
	json_add_boolean reset 1
	json_add_array ports
	for arg in $all; do
		json_add_object ""
		case "$arg" in
		*:*)
			json_add_int num "${arg%%:*}"
			json_add_string role "${arg#*:}"
			;;
		*@*)
			json_add_int num "$cpu_num"
			json_add_string device "$cpu_dev"
			[ -n "$tag" ] && json_add_boolean need_tag 1
			;;
		esac
		json_close_object
	done
	json_close_array

	json_add_array roles
	vlan=0
	for role in $roles; do
		vlan=$((vlan + 1))
		ports=""
		for arg in $all; do
			case "$arg" in
			*:"$role") ports="${ports:+$ports }${arg%%:*}" ;;
			esac
		done
		[ -n "$cpu_num" ] && ports="$ports $cpu_num$tag"
		json_add_object ""
		json_add_string role "$role"
		json_add_int vlan "$vlan"
		json_add_string ports "$ports"
		[ -n "$cpu_dev" ] && json_add_string device "$cpu_dev.$vlan"
		json_close_object
	done
	json_close_array
	json_select ..
	json_select ..

	[ -n "$cpu_dev" ] || return 0
	vlan=0
	for role in $roles; do
		vlan=$((vlan + 1))
		case "$role" in
		lan) ucidef_set_interface "$role" ifname "$cpu_dev.$vlan" protocol static ;;
		wan) ucidef_set_interface "$role" ifname "$cpu_dev.$vlan" protocol dhcp ;;
		*) ucidef_set_interface "$role" ifname "$cpu_dev.$vlan" protocol none ;;
		esac
	done
}
