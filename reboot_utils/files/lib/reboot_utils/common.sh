# Shared by the connectivity watchdog and the scheduled reboot: the root
# crontab (both own lines in it), the modem choice and the modem id check.
# The other value checks are the product's shared ones.

. /usr/share/libubox/jshn.sh
. /lib/functions/value_checks.sh

ROOT_CRONTAB=/etc/crontabs/root
# Both owners edit the root crontab; every edit happens under this lock so
# that a rewrite by one never loses a line appended by the other.
ROOT_CRONTAB_LOCK=/var/lock/crontab_root.lock

_crontab_locked() {
	mkdir -p /var/lock
	(
		flock 9 || exit 1
		"$@"
	) 9>"$ROOT_CRONTAB_LOCK"
}

_crontab_append() {
	mkdir -p "${ROOT_CRONTAB%/*}"
	printf '%s' "$1" >> "$ROOT_CRONTAB"
}

_crontab_delete() {
	local tmp
	[ -f "$ROOT_CRONTAB" ] || return 0
	tmp=$(mktemp "$ROOT_CRONTAB.XXXXXX") || return 1
	grep -vF -- "$1" "$ROOT_CRONTAB" > "$tmp"
	chmod 0600 "$tmp"
	mv -f "$tmp" "$ROOT_CRONTAB"
}

# crontab_append TEXT: appends TEXT (one or more complete lines).
crontab_append() {
	[ -n "$1" ] || return 0
	_crontab_locked _crontab_append "$1"
}

# crontab_delete TEXT: deletes every line that contains TEXT.
crontab_delete() {
	_crontab_locked _crontab_delete "$1" 2>/dev/null
	return 0
}

# is_modem_id ID: a modem id as the modem manager numbers them (or empty).
is_modem_id() {
	case "$1" in
		*[!A-Za-z0-9_-]*) return 1 ;;
	esac
	return 0
}

# modem_choice: prints the modem to act on when a rule names none: the
# primary modem of the board facts, else the last built-in one, else the
# first one the modem manager reports, else nothing.
modem_choice() {
	local modem="" builtin="" idx id primary is_builtin reply

	if [ -s /etc/board.json ]; then
		json_init
		if json_load "$(cat /etc/board.json)" 2>/dev/null && json_is_a modems array; then
			json_select modems
			idx=1
			while json_is_a "$idx" object; do
				json_select "$idx"
				id="" primary="" is_builtin=""
				json_get_var id id
				json_get_var primary primary
				json_get_var is_builtin builtin
				json_select ..
				if [ -n "$primary" ] && [ -n "$id" ]; then
					modem="$id"
					break
				fi
				[ -n "$is_builtin" ] && [ -n "$id" ] && builtin="$id"
				idx=$((idx + 1))
			done
		fi
	fi
	[ -n "$modem" ] || modem="$builtin"

	if [ -z "$modem" ]; then
		reply=$(ubus call gsmd get_modems 2>/dev/null)
		if [ -n "$reply" ]; then
			json_init
			if json_load "$reply" 2>/dev/null && json_is_a modems array; then
				json_select modems
				if json_is_a 1 object; then
					json_select 1
					json_get_var modem id
				fi
			fi
		fi
	fi
	printf '%s' "$modem"
}

# reinit_modem ID: asks the modem manager to re-initialise a modem; returns
# the status of the bus call.
reinit_modem() {
	local args
	json_init
	json_add_string id "$1"
	args=$(json_dump)
	ubus call gsmd reinit_modems "$args"
}
