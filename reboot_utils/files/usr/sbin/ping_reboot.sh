#!/bin/sh
# Connectivity check of one watchdog rule, run by cron:
#   ping_reboot.sh SECTION
# Messages go to the system log only.

. /lib/functions.sh
. /lib/reboot_utils/common.sh

TAG=ping_reboot.sh
PKG=ping_reboot

log() {
	logger -t "$TAG" "$1"
}

section="$1"
is_name "$section" || exit 1

# One check per rule at a time: a check still waiting for its host when cron
# starts the next one makes that next one step aside. The lock is held by a
# flock process around this check alone, so that it ends with the check and
# no probe or other child of it keeps the lock after the check is killed.
if [ "$PING_REBOOT_LOCKED" != "$section" ]; then
	mkdir -p /var/lock
	PING_REBOOT_LOCKED="$section" flock -n "/var/lock/ping_reboot.$section.lock" "$0" "$section"
	exit 0
fi

get() {
	uci -q get "$PKG.$section.$1"
}

store() {
	uci -q set "$PKG.$section.$1=$2"
	uci -q commit "$PKG"
}

enable=$(get enable)
time_out=$(get time_out)
retry=$(get retry)
host=$(get host)
action=$(get action)
current_try=$(get current_try)
packet_size=$(get packet_size)
modem=$(get modem)
type=$(get type)

[ "$enable" = 1 ] || exit 0

if [ -z "$modem" ]; then
	modem=$(modem_choice)
	store modem "$modem"
fi

is_uint "$current_try" || current_try=0
count=$((current_try + 1))
store current_try "$count"

run_action() {
	store current_try 0
	case "$action" in
		1)
			log "Rebooting router after $retry unsuccessful tries"
			reboot
			;;
		2)
			log "Restarting modem after $retry unsuccessful tries"
			if is_modem_id "$modem"; then
				reinit_modem "$modem"
			else
				log "Invalid modem id, modem not restarted"
			fi
			;;
	esac
}

failed() {
	log "Can't $1 URL."
	if [ "$count" -ge "$retry" ] 2>/dev/null; then
		run_action
	else
		log "Will be retrying $1"
	fi
}

succeeded() {
	store current_try 0
	log "$1 URL successful."
}

if [ "$type" = wget ]; then
	# Each check fetches into a file of its own, gone before and after, so a
	# file left by an earlier or a parallel check never counts as a success.
	target=$(mktemp /tmp/wget_check_file.XXXXXX) || exit 1
	rm -f "$target"
	# The fetch tool by its path: the shell's own applet of that name is not it.
	/usr/bin/wget -q -T "$time_out" -O "$target" -- "$host" >/dev/null 2>&1
	if [ -s "$target" ]; then
		succeeded Wget
	else
		failed wget
	fi
	rm -f "$target"
else
	if ping -W "$time_out" -s "$packet_size" -q -c 1 -- "$host" >/dev/null 2>&1; then
		succeeded Ping
	else
		failed ping
	fi
fi
exit 0
