# Network shell functions: the state of a logical interface of the `network`
# package as the network daemon reports it.
#
# The interface's layer-3 device is its `ifname` (the first one; "br-" and the
# interface name for a bridge, "gre4-" and the name for GRE). It counts as
# present while the device exists, is administratively up and the interface
# has not been taken down with ifdown. Addresses are the device's own, each as
# address/prefix length, in the kernel's order.

NETIFD_STATE=/var/run/netifd

__network_name_ok() {
	case "$1" in
		''|*[!A-Za-z0-9_]*) return 1 ;;
	esac
	return 0
}

__network_uci() {
	uci ${UCI_CONFIG_DIR:+-c "$UCI_CONFIG_DIR"} -q get "network.$1.$2" 2>/dev/null
}

# Prints the interface's layer-3 device name, whether or not it is present.
__network_l3_name() {
	local iface="$1" ifname type proto
	__network_name_ok "$iface" || return 1
	[ "$(uci ${UCI_CONFIG_DIR:+-c "$UCI_CONFIG_DIR"} -q get "network.$iface" 2>/dev/null)" = interface ] || return 1
	type="$(__network_uci "$iface" type)"
	proto="$(__network_uci "$iface" proto)"
	ifname="$(__network_uci "$iface" ifname)"
	case "$proto:$type" in
		gre:*|gretap:*) echo "gre4-$iface" ;;
		*:bridge) echo "br-$iface" ;;
		*)
			# The first of its devices.
			ifname="${ifname#"${ifname%%[! 	]*}"}"
			ifname="${ifname%%[ 	]*}"
			[ -n "$ifname" ] || return 1
			echo "$ifname"
			;;
	esac
}

__network_present() {
	local iface="$1" dev="$2"
	[ -e "$NETIFD_STATE/$iface.down" ] && return 1
	case "$(ip -o link show dev "$dev" 2>/dev/null)" in
		*"<"*UP*">"*) return 0 ;;
	esac
	return 1
}

__network_set() {
	eval "$1=\"\$2\""
}

# network_get_device VAR IFACE: VAR = the layer-3 device of a present interface.
network_get_device() {
	local __dev
	__network_name_ok "$1" || return 1
	__network_set "$1" ""
	__dev="$(__network_l3_name "$2")" || return 1
	__network_present "$2" "$__dev" || return 1
	__network_set "$1" "$__dev"
}

network_get_physdev() {
	network_get_device "$@"
}

network_is_up() {
	local __updev
	network_get_device __updev "$1"
}

# network_get_subnets VAR IFACE: VAR = every IPv4 address/prefix, blank-separated.
network_get_subnets() {
	local __sdev __list
	__network_name_ok "$1" || return 1
	__network_set "$1" ""
	network_get_device __sdev "$2" || return 1
	__list="$(ip -4 -o addr show dev "$__sdev" 2>/dev/null | awk '$3 == "inet" { print $4 }' | tr '\n' ' ')"
	__list="${__list% }"
	[ -n "$__list" ] || return 1
	__network_set "$1" "$__list"
}

# network_get_subnet VAR IFACE: the first of them.
network_get_subnet() {
	local __first
	__network_name_ok "$1" || return 1
	__network_set "$1" ""
	network_get_subnets __first "$2" || return 1
	__network_set "$1" "${__first%% *}"
}

network_get_ipaddrs() {
	local __all __s __out=""
	__network_name_ok "$1" || return 1
	__network_set "$1" ""
	network_get_subnets __all "$2" || return 1
	for __s in $__all; do
		__out="${__out:+$__out }${__s%/*}"
	done
	__network_set "$1" "$__out"
}

network_get_ipaddr() {
	local __addrs
	__network_name_ok "$1" || return 1
	network_get_ipaddrs __addrs "$2" || { __network_set "$1" ""; return 1; }
	__network_set "$1" "${__addrs%% *}"
}
