#!/bin/sh
# QMI protocol handler: a data call over the interface's QMI control node,
# with the product's modem profile and roaming preset on the modem's AT port.

[ -n "$INCLUDE_ONLY" ] || {
	. /lib/functions.sh
	. /lib/netifd/netifd-proto.sh
	init_proto "$@"
}

proto_qmi_init_config() {
	available=1
	no_device=1
	proto_config_add_string device
	proto_config_add_string apn
	proto_config_add_string auth
	proto_config_add_string username
	proto_config_add_string password
	proto_config_add_string pincode
	proto_config_add_int delay
	proto_config_add_string modes
	proto_config_add_string pdptype
	proto_config_add_int profile
	proto_config_add_boolean autoconnect
	proto_config_add_int plmn
	proto_config_add_int timeout
	proto_config_add_int mtu
	proto_config_add_string roaming
	proto_config_add_defaults
}

# One uqmi call on the control node; prints what the tool prints.
qmi_call() {
	uqmi -s -d "$device" "$@"
}

# The value of KEY in the JSON object TEXT.
qmi_json_get() {  # qmi_json_get TEXT KEY
	local v
	json_init
	json_load "$1" 2>/dev/null || return 1
	json_get_var v "$2" || return 1
	printf '%s' "$v"
}

qmi_is_number() {
	case "$1" in
	''|*[!0-9]*) return 1 ;;
	esac
	return 0
}

# Prefix length of a dotted netmask.
qmi_mask_len() {
	local mask="$1" len=0 byte
	local IFS=.
	for byte in $mask; do
		case "$byte" in
		255) len=$((len + 8)) ;;
		254) len=$((len + 7)) ;;
		252) len=$((len + 6)) ;;
		248) len=$((len + 5)) ;;
		240) len=$((len + 4)) ;;
		224) len=$((len + 3)) ;;
		192) len=$((len + 2)) ;;
		128) len=$((len + 1)) ;;
		esac
	done
	echo "$len"
}

# The AT port of the modem behind a control node: each module brings four
# serial ports, the third of which takes AT commands (ttyUSB2 for the first
# modem, ttyUSB6 for the second).
qmi_at_port() {
	case "$1" in
	/dev/cdc-wdm0) echo /dev/ttyUSB2 ;;
	/dev/cdc-wdm1) echo /dev/ttyUSB6 ;;
	*) return 1 ;;
	esac
}

# A text that goes into a quoted AT command argument: no double quote and
# no control character, either of which would end the argument or the
# command and let the rest run as commands of its own.
qmi_at_text_ok() {
	case "$1" in
	*'"'*) return 1 ;;
	esac
	[ "$(printf '%s' "$1" | tr -d '\000-\037\177')" = "$1" ]
}

# Brings the modem's context 1 and roaming setting in line with the
# interface before the data call; whatever the AT script ends with, the
# set-up goes on.
qmi_profile_preset() {
	local port
	unset PROFILE IPV4V6 APN USERNAME PASSWORD ROAMING AUTH_TYPE

	port=$(qmi_at_port "$device") || {
		echo "No AT port known for $device, profile left as it is"
		return 0
	}
	if ! qmi_at_text_ok "$apn" || ! qmi_at_text_ok "$username" ||
	   ! qmi_at_text_ok "$password" || ! qmi_at_text_ok "$roaming"; then
		echo "APN, user name, password or roaming holds a quote or a control character, profile left as it is"
		return 0
	fi
	# The roam service takes only these; anything else would go into the
	# AT command as written.
	case "$roaming" in
	''|255|1|2) ;;
	*)
		echo "Roaming is not 255, 1 or 2, profile left as it is"
		return 0
		;;
	esac

	export PROFILE=1
	case "$pdptype" in
	ipv4) export IPV4V6=1 ;;
	ipv6) export IPV4V6=2 ;;
	ipv4v6) export IPV4V6=3 ;;
	esac
	export APN="$apn" USERNAME="$username" PASSWORD="$password" ROAMING="$roaming"
	case "$auth" in
	none) export AUTH_TYPE=0 ;;
	pap) export AUTH_TYPE=1 ;;
	chap) export AUTH_TYPE=2 ;;
	both) export AUTH_TYPE=3 ;;
	esac

	# The serial exchange is echoed to the log unless it carries a password.
	if [ -n "$password" ]; then
		comgt -s -d "$port" /etc/gcom/setquectelprofile.gcom
	else
		comgt -s -d "$port" -e /etc/gcom/setquectelprofile.gcom
	fi
	unset PROFILE IPV4V6 APN USERNAME PASSWORD ROAMING AUTH_TYPE
	return 0
}

qmi_fail() {  # qmi_fail MESSAGE CODE [block]
	echo "$1"
	proto_notify_error "$interface" "$2"
	[ "$3" = block ] && proto_block_restart "$interface"
	return 1
}

# Starts one data session of FAMILY (4 or 6); sets cid_FAMILY, pdh_FAMILY.
qmi_start_session() {
	local family="$1" cid pdh status
	cid=$(qmi_call --get-client-id wds)
	[ "$family" = 4 ] && echo "Client id obtained is $cid"
	qmi_is_number "$cid" || {
		qmi_fail "Unable to obtain client ID" NO_CID
		return 1
	}
	if [ "$family" = 4 ]; then
		qmi_call --set-client-id "wds,$cid" --set-ip-family ipv4 >/dev/null
	else
		qmi_call --set-client-id "wds,$cid" --set-ip-family ipv6 >/dev/null
	fi

	set -- --set-client-id "wds,$cid" --start-network
	[ -n "$apn" ] && set -- "$@" --apn "$apn"
	[ -n "$profile" ] && set -- "$@" --profile "$profile"
	[ -n "$auth" ] && set -- "$@" --auth-type "$auth"
	[ -n "$username" ] && set -- "$@" --username "$username"
	[ -n "$password" ] && set -- "$@" --password "$password"
	[ "$autoconnect" = 1 ] && set -- "$@" --autoconnect
	pdh=$(qmi_call "$@")
	[ "$family" = 4 ] && echo "Returned value of setting up connection is $pdh"
	if ! qmi_is_number "$pdh"; then
		echo "Unable to connect IPv$family"
		qmi_call --set-client-id "wds,$cid" --release-client-id wds >/dev/null
		proto_notify_error "$interface" CALL_FAILED
		return 1
	fi

	status=$(qmi_call --set-client-id "wds,$cid" --get-data-status)
	case "$status" in
	*'"connected"'*) ;;
	*)
		echo "Connection lost"
		qmi_call --set-client-id "wds,$cid" --release-client-id wds >/dev/null
		proto_notify_error "$interface" NOT_CONNECTED
		return 1
		;;
	esac
	eval "cid_$family=\$cid pdh_$family=\$pdh"
	return 0
}

proto_qmi_setup() {
	local interface="$1"
	local device apn auth username password pincode delay modes pdptype profile
	local autoconnect plmn timeout mtu roaming $PROTO_DEFAULT_OPTIONS
	local ifname devname devpath status pin1 tries reg mcc mnc waited
	local cid_4 pdh_4 cid_6 pdh_6 settings ip subnet gateway dns1 dns2

	json_get_vars device apn auth username password pincode delay modes
	json_get_vars pdptype profile autoconnect plmn timeout mtu roaming $PROTO_DEFAULT_OPTIONS
	[ -n "$timeout" ] || timeout=10
	[ -n "$metric" ] || metric=0
	pdptype=$(echo "$pdptype" | tr 'A-Z' 'a-z')
	[ -n "$pdptype" ] || pdptype=ip

	[ -n "$device" ] || {
		echo "No control device specified"
		proto_notify_error "$interface" NO_DEVICE
		proto_set_available "$interface" 0
		return 1
	}
	qmi_is_number "$delay" && sleep "$delay"
	device=$(readlink -f "$device")
	[ -c "$device" ] || {
		echo "The specified control device does not exist"
		proto_notify_error "$interface" NO_DEVICE
		proto_set_available "$interface" 0
		return 1
	}

	devname=$(basename "$device")
	devpath=$(readlink -f "/sys/class/usbmisc/$devname/device")
	ifname=$(ls "$devpath/net" 2>/dev/null | head -n 1)
	[ -n "$ifname" ] || {
		echo "The interface could not be found."
		proto_notify_error "$interface" NO_IFACE
		proto_set_available "$interface" 0
		return 1
	}
	if qmi_is_number "$mtu"; then
		echo "Setting MTU to $mtu"
		ip link set dev "$ifname" mtu "$mtu"
	fi

	echo "Waiting for SIM initialization"
	waited=0
	while :; do
		status=$(qmi_call --get-pin-status)
		case "$status" in
		*'"UIM uninitialized"'*) ;;
		*) break ;;
		esac
		[ -e "$device" ] || return 1
		[ "$waited" -lt "$timeout" ] || {
			qmi_fail "SIM not initialized" SIM_NOT_INITIALIZED block
			return 1
		}
		waited=$((waited + 1))
		sleep 1
	done

	echo "Waiting for Profile Setup "
	qmi_profile_preset

	status=$(qmi_call --get-pin-status)
	pin1=$(qmi_json_get "$status" pin1_status)
	case "$pin1" in
	''|disabled|verified|not_supported) ;;
	not_verified)
		[ -n "$pincode" ] || {
			qmi_fail "PIN required" PIN_NOT_SPECIFIED block
			return 1
		}
		tries=$(qmi_json_get "$status" pin1_verify_tries)
		if [ "$tries" = 0 ] || ! qmi_call --verify-pin1 "$pincode" >/dev/null; then
			qmi_fail "Unable to verify PIN" PIN_FAILED block
			return 1
		fi
		;;
	blocked|permanently_blocked)
		qmi_fail "PIN is blocked" PIN_BLOCKED block
		return 1
		;;
	*)
		qmi_fail "PIN status failed ($pin1)" PIN_STATUS_FAILED block
		return 1
		;;
	esac

	if qmi_is_number "$plmn"; then
		if [ "$plmn" = 0 ]; then
			mcc=0 mnc=0
		else
			mcc=$(echo "$plmn" | cut -c1-3)
			mnc=$(echo "$plmn" | cut -c4-)
		fi
		qmi_call --set-plmn --mcc "$mcc" --mnc "$mnc" >/dev/null ||
			echo "Unable to set PLMN"
	fi
	[ -n "$modes" ] && qmi_call --set-network-modes "$modes" >/dev/null

	# A session left from an earlier set-up ends first.
	qmi_call --stop-network 0xffffffff --autoconnect >/dev/null

	echo "Waiting for network registration"
	waited=0
	while :; do
		reg=$(qmi_json_get "$(qmi_call --get-serving-system)" registration)
		[ "$reg" = registered ] && break
		[ "$waited" -lt "$timeout" ] || {
			qmi_fail "Network registration failed" NO_NETWORK
			return 1
		}
		waited=$((waited + 1))
		sleep 1
	done

	echo "Starting network $interface"
	case "$pdptype" in
	ip|ipv4|ipv4v6)
		qmi_start_session 4 || return 1
		;;
	esac
	case "$pdptype" in
	ipv6|ipv4v6)
		qmi_start_session 6 || return 1
		;;
	esac

	if [ -n "$cid_4" ]; then
		settings=$(qmi_call --set-client-id "wds,$cid_4" --get-current-settings)
		json_init
		if json_load "$settings" 2>/dev/null && json_select ipv4; then
			json_get_vars ip subnet gateway dns1 dns2
		fi
	fi
	proto_init_update "$ifname" 1
	proto_set_keep 1
	if [ -n "$cid_4" ]; then
		[ -n "$ip" ] && proto_add_ipv4_address "$ip" "$(qmi_mask_len "$subnet")"
		[ -n "$gateway" ] && [ "$defaultroute" != 0 ] &&
			proto_add_ipv4_route 0.0.0.0 0 "$gateway" "" "$metric"
		if [ "$peerdns" != 0 ]; then
			[ -n "$dns1" ] && proto_add_dns_server "$dns1"
			[ -n "$dns2" ] && proto_add_dns_server "$dns2"
		fi
	fi
	proto_add_data
	[ -n "$cid_4" ] && json_add_string cid_4 "$cid_4" && json_add_string pdh_4 "$pdh_4"
	[ -n "$cid_6" ] && json_add_string cid_6 "$cid_6" && json_add_string pdh_6 "$pdh_6"
	proto_close_data
	proto_send_update "$interface"
}

proto_qmi_teardown() {
	local interface="$1"
	local device cid pdh family
	json_get_vars device
	device=$(readlink -f "$device")

	echo "Stopping network $interface"
	for family in 4 6; do
		proto_get_data cid "cid_$family" 2>/dev/null || cid=
		proto_get_data pdh "pdh_$family" 2>/dev/null || pdh=
		qmi_is_number "$cid" || continue
		qmi_is_number "$pdh" &&
			qmi_call --set-client-id "wds,$cid" --stop-network "$pdh" >/dev/null
		qmi_call --set-client-id "wds,$cid" --release-client-id wds >/dev/null
	done
	proto_init_update "*" 0
	proto_send_update "$interface"
}

[ -n "$INCLUDE_ONLY" ] || add_protocol qmi
