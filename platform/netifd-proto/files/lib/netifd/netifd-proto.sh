#!/bin/sh
# The protocol handler interface of the network daemon. A handler script
# sources this file, defines proto_<name>_init_config, proto_<name>_setup and
# proto_<name>_teardown, and ends with add_protocol <name>. The daemon runs
#   <handler> '' dump                               options the handler takes
#   <handler> <proto> setup <iface> <config> <ifname>
#   <handler> <proto> teardown <iface> <config> <ifname>
# and the handler reports back through the proto_* functions below: each
# report is one JSON object handed to notify_proto of the interface.

. /usr/share/libubox/jshn.sh

NETIFD_MAIN_DIR="${NETIFD_MAIN_DIR:-/lib/netifd}"
PROTO_DEFAULT_OPTIONS="defaultroute peerdns metric"

# Reports go to the file the daemon named, else over the bus.
_proto_notify() {
	local interface="$1"
	json_add_string interface "$interface"
	if [ -n "$NETIFD_NOTIFY" ]; then
		printf '%s\n' "$(json_dump)" >> "$NETIFD_NOTIFY"
	else
		ubus call network.interface notify_proto "$(json_dump)"
	fi
}

proto_config_add_int() { _proto_config_add 5 "$1"; }
proto_config_add_string() { _proto_config_add 3 "$1"; }
proto_config_add_boolean() { _proto_config_add 7 "$1"; }
proto_config_add_array() { _proto_config_add 1 "$1"; }

_proto_config_add() {
	json_add_array ""
	json_add_string "" "$2"
	json_add_int "" "$1"
	json_close_array
}

# The options every interface has, whatever its protocol.
proto_config_add_defaults() {
	proto_config_add_boolean defaultroute
	proto_config_add_boolean peerdns
	proto_config_add_int metric
}

proto_add_dynamic_defaults() {
	[ -n "$defaultroute" ] && json_add_boolean defaultroute "$defaultroute"
	[ -n "$peerdns" ] && json_add_boolean peerdns "$peerdns"
	[ -n "$metric" ] && json_add_int metric "$metric"
}

proto_init_update() {
	local ifname="$1" up="$2" external="$3"
	PROTO_KEEP=0
	PROTO_INIT=1
	PROTO_IPADDR=
	PROTO_IP6ADDR=
	PROTO_ROUTE=
	PROTO_ROUTE6=
	PROTO_PREFIX6=
	PROTO_DNS=
	PROTO_DNS_SEARCH=
	json_init
	json_add_int action 0
	[ -n "$ifname" ] && [ "$ifname" != "*" ] && json_add_string "ifname" "$ifname"
	json_add_boolean "link-up" "$up"
	[ -n "$external" ] && json_add_boolean "address-external" "$external"
}

proto_set_keep() {
	PROTO_KEEP="$1"
}

proto_add_dns_server() {
	PROTO_DNS="${PROTO_DNS:+$PROTO_DNS }$1"
}

proto_add_dns_search() {
	PROTO_DNS_SEARCH="${PROTO_DNS_SEARCH:+$PROTO_DNS_SEARCH }$1"
}

# proto_add_ipv4_address ADDRESS MASK [BROADCAST] [PEER]
proto_add_ipv4_address() {
	PROTO_IPADDR="${PROTO_IPADDR:+$PROTO_IPADDR }$1/${2:-32}/${3}/${4}"
}

# proto_add_ipv6_address ADDRESS MASK [PREFERRED] [VALID]
proto_add_ipv6_address() {
	PROTO_IP6ADDR="${PROTO_IP6ADDR:+$PROTO_IP6ADDR }$1/${2:-128}/${3}/${4}"
}

# proto_add_ipv4_route TARGET MASK [GATEWAY] [SOURCE] [METRIC]
proto_add_ipv4_route() {
	PROTO_ROUTE="${PROTO_ROUTE:+$PROTO_ROUTE }$1/$2/$3/$4/$5"
}

proto_add_ipv6_route() {
	PROTO_ROUTE6="${PROTO_ROUTE6:+$PROTO_ROUTE6 }$1/$2/$3/$4/$5"
}

proto_add_ipv6_prefix() {
	PROTO_PREFIX6="${PROTO_PREFIX6:+$PROTO_PREFIX6 }$1"
}

_proto_push_addresses() {  # KEY LIST
	local key="$1" item a m b p
	[ -n "$2" ] || return 0
	json_add_array "$key"
	for item in $2; do
		a="${item%%/*}"; item="${item#*/}"
		m="${item%%/*}"; item="${item#*/}"
		b="${item%%/*}"; p="${item#*/}"
		json_add_object ""
		json_add_string ipaddr "$a"
		json_add_string mask "$m"
		[ -n "$b" ] && json_add_string broadcast "$b"
		[ -n "$p" ] && json_add_string peeraddr "$p"
		json_close_object
	done
	json_close_array
}

_proto_push_routes() {  # KEY LIST
	local key="$1" item t m g s x
	[ -n "$2" ] || return 0
	json_add_array "$key"
	for item in $2; do
		t="${item%%/*}"; item="${item#*/}"
		m="${item%%/*}"; item="${item#*/}"
		g="${item%%/*}"; item="${item#*/}"
		s="${item%%/*}"; x="${item#*/}"
		json_add_object ""
		json_add_string target "$t"
		json_add_string netmask "$m"
		[ -n "$g" ] && json_add_string gateway "$g"
		[ -n "$s" ] && json_add_string source "$s"
		[ -n "$x" ] && json_add_int metric "$x"
		json_close_object
	done
	json_close_array
}

_proto_push_strings() {  # KEY LIST
	local item
	[ -n "$2" ] || return 0
	json_add_array "$1"
	for item in $2; do
		json_add_string "" "$item"
	done
	json_close_array
}

# proto_add_data / proto_close_data: handler data kept with the interface
# (read back at teardown); json_add_* between the two fill it.
proto_add_data() {
	json_add_object "data"
}

proto_close_data() {
	json_close_object
}

proto_send_update() {
	local interface="$1"
	[ "$PROTO_KEEP" = 1 ] && json_add_boolean keep 1
	_proto_push_addresses ipaddr "$PROTO_IPADDR"
	_proto_push_addresses ip6addr "$PROTO_IP6ADDR"
	_proto_push_routes routes "$PROTO_ROUTE"
	_proto_push_routes routes6 "$PROTO_ROUTE6"
	_proto_push_strings ip6prefix "$PROTO_PREFIX6"
	_proto_push_strings dns "$PROTO_DNS"
	_proto_push_strings dns_search "$PROTO_DNS_SEARCH"
	_proto_notify "$interface"
}

# proto_notify_error INTERFACE CODE...: the set-up failed for these reasons.
proto_notify_error() {
	local interface="$1"
	shift
	json_init
	json_add_int action 3
	_proto_push_strings error "$*"
	_proto_notify "$interface"
}

proto_block_restart() {
	json_init
	json_add_int action 4
	_proto_notify "$1"
}

proto_set_available() {
	json_init
	json_add_int action 6
	json_add_boolean available "$2"
	_proto_notify "$1"
}

proto_kill_command() {
	json_init
	json_add_int action 2
	[ -n "$2" ] && json_add_int signal "$2"
	_proto_notify "$1"
}

# Handler data reported for INTERFACE by its last update (teardown).
proto_get_data() {  # proto_get_data VAR KEY
	local __data
	__data="$(_proto_interface_status "$interface")" || return 1
	json_load "$__data" || return 1
	json_select data 2>/dev/null || return 1
	json_get_var "$1" "$2"
}

_proto_interface_status() {
	if [ -n "$NETIFD_STATUS" ]; then
		[ -s "$NETIFD_STATUS" ] && cat "$NETIFD_STATUS"
	else
		ubus call "network.interface.$1" status
	fi
}

_proto_dump() {
	json_init
	json_add_string name "$1"
	json_add_array config
	eval "proto_$1_init_config"
	json_close_array
	[ "$no_device" = 1 ] && json_add_boolean no-device 1
	[ "$available" = 1 ] && json_add_boolean available 1
	json_dump
}

_proto_run() {  # _proto_run setup|teardown
	local name="$1"
	json_init
	json_load "$data" || return 1
	eval "proto_${name}_$cmd \"\$interface\" \"\$ifname\""
}

add_protocol() {
	case "$cmd" in
	dump) _proto_dump "$1" ;;
	setup|teardown) _proto_run "$1" ;;
	esac
}

init_proto() {
	proto="$1"
	cmd="$2"
	[ "$cmd" = dump ] && return 0
	interface="$3"
	data="$4"
	ifname="$5"
}
