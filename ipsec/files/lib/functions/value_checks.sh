# Forms of configuration values, checked before a value reaches a command
# line, a configuration file or a crontab. A check prints nothing and
# succeeds when the value has its form; a normaliser prints the value in the
# form its reader takes, or fails. Sourced by the IPsec generator and tunnel
# event actions, and by the watchdog and scheduled reboot scripts.

# is_uint VALUE [MAX]: a whole number without sign; with MAX, also of at most
# five digits (the shell's comparison would overflow on long ones) and at
# most MAX.
is_uint() {
	case "$1" in
		''|*[!0-9]*) return 1 ;;
	esac
	[ -n "$2" ] || return 0
	[ "${#1}" -le 5 ] && [ "$1" -le "$2" ]
}

# is_name VALUE: a name as the configuration store names sections, and as
# interfaces, routing tables and algorithm keywords are written.
is_name() {
	case "$1" in
		''|*[!A-Za-z0-9_]*) return 1 ;;
	esac
	return 0
}

# is_one_of VALUE WORD...: VALUE is one of the words.
is_one_of() {
	local value="$1" word
	shift
	for word in "$@"; do
		[ "$value" = "$word" ] && return 0
	done
	return 1
}

# ---- addresses and subnets -------------------------------------------------

is_ipv4() {
	local IFS=. octet
	case "$1" in
		''|*[!0-9.]*|.*|*.|*..*) return 1 ;;
	esac
	# shellcheck disable=SC2086
	set -- $1
	[ "$#" = 4 ] || return 1
	for octet in "$@"; do
		[ "${#octet}" -le 3 ] && [ "$octet" -le 255 ] || return 1
	done
	return 0
}

# Only the characters of an IPv6 address, with at least one ":"; the daemon
# reads the rest of its form.
is_ipv6() {
	case "$1" in
		*:*) ;;
		*) return 1 ;;
	esac
	case "$1" in
		*[!0-9A-Fa-f:.]*) return 1 ;;
	esac
	return 0
}

is_address() {
	is_ipv4 "$1" || is_ipv6 "$1"
}

# mask_prefix_length MASK: prints the prefix length of a dotted IPv4 mask;
# fails for a mask with holes.
mask_prefix_length() {
	local IFS=. octet length=0 ended=0
	is_ipv4 "$1" || return 1
	# shellcheck disable=SC2086
	set -- $1
	for octet in "$@"; do
		case "$ended:$octet" in
			0:255) length=$((length + 8)) ;;
			0:254) length=$((length + 7)); ended=1 ;;
			0:252) length=$((length + 6)); ended=1 ;;
			0:248) length=$((length + 5)); ended=1 ;;
			0:240) length=$((length + 4)); ended=1 ;;
			0:224) length=$((length + 3)); ended=1 ;;
			0:192) length=$((length + 2)); ended=1 ;;
			0:128) length=$((length + 1)); ended=1 ;;
			*:0) ended=1 ;;
			*) return 1 ;;
		esac
	done
	echo "$length"
}

# A prefix length without its leading zeros (the pages take "/024" as 24).
strip_leading_zeros() {
	local digits="$1"
	while :; do
		case "$digits" in
			0?*) digits="${digits#0}" ;;
			*) break ;;
		esac
	done
	echo "$digits"
}

# normalise_subnet SUBNET: prints the subnet as strongSwan reads it:
# address/prefix length (a dotted mask becomes its prefix length, which the
# daemon would otherwise take as a host address), or a bare address.
normalise_subnet() {
	local address="${1%%/*}" length prefix
	if [ "$address" = "$1" ]; then
		is_address "$address" || return 1
		echo "$address"
		return 0
	fi
	length="${1#*/}"
	if is_uint "$length"; then
		length="$(strip_leading_zeros "$length")"
	fi
	if is_ipv4 "$address"; then
		if is_uint "$length"; then
			is_uint "$length" 32 || return 1
			prefix="$length"
		else
			prefix="$(mask_prefix_length "$length")" || return 1
		fi
	else
		is_ipv6 "$address" && is_uint "$length" 128 || return 1
		prefix="$length"
	fi
	echo "$address/$prefix"
}

# normalise_subnets VAR WORDS: the words as subnets, normalised and joined by
# one blank, into the variable VAR; fails at the first word that is none.
# Called with file name expansion off (set -f), as the generator runs.
normalise_subnets() {
	local var="$1" word subnet joined=""
	for word in $2; do
		subnet="$(normalise_subnet "$word")" || return 1
		joined="${joined:+$joined }$subnet"
	done
	eval "$var=\"\$joined\""
}

# A local or remote inner address: an address or pool, or one of the
# daemon's requests for an assigned one.
is_source_ip() {
	case "$1" in
		%config|%config4|%config6) return 0 ;;
	esac
	normalise_subnet "$1" >/dev/null
}

# normalise_source_ip VALUE: prints the inner address as the daemon takes it:
# %config and its kin (and nothing) as they stand, an address or pool as
# normalise_subnet prints it.
normalise_source_ip() {
	case "$1" in
		''|%config|%config4|%config6) echo "$1" ;;
		*) normalise_subnet "$1" ;;
	esac
}

# A remote endpoint: an address, or a host name as the pages take it
# (underscores included).
is_host() {
	is_address "$1" && return 0
	case "$1" in
		''|-*|*[!A-Za-z0-9._-]*) return 1 ;;
	esac
	return 0
}

# ---- strongSwan settings ---------------------------------------------------

# A time as the daemon reads it: a number, in seconds or with the unit s, m,
# h or d.
is_time() {
	case "$1" in
		''|*[!0-9smhd]*) return 1 ;;
	esac
	case "$1" in
		[0-9]*[smhd]|[0-9]*) is_uint "${1%[smhd]}" ;;
		*) return 1 ;;
	esac
}

is_keying_tries() {
	[ "$1" = "%forever" ] || is_uint "$1"
}

# A traffic selector: a protocol, optionally "/" and a port, in names,
# numbers or %any.
is_protocol_port() {
	case "$1" in
		''|*[!A-Za-z0-9/%]*|*/*/*|/*) return 1 ;;
	esac
	return 0
}

# A certificate or key file: any absolute path (the generator quotes it
# where it needs it).
is_file_path() {
	case "$1" in
		/*) return 0 ;;
	esac
	return 1
}

# An updown script set by hand: the daemon runs it through the shell, so a
# plain absolute path, without blanks or shell syntax.
is_script_path() {
	case "$1" in
		/*) ;;
		*) return 1 ;;
	esac
	case "$1" in
		*[!A-Za-z0-9._/+@=-]*) return 1 ;;
	esac
	return 0
}

# An identity goes into both files quoted where needed; ipsec.secrets ends
# its selectors at the first " : " whatever the quotes, and neither file
# can carry a double quote or a control character in it.
is_identity() {
	case "$1" in
		''|*\"*|*[[:cntrl:]]*|*" : "*) return 1 ;;
	esac
	return 0
}

# A raw setting: a key, "=" and a value (which the generator quotes where it
# needs it).
is_custom_setting() {
	local key="${1%%=*}" value="${1#*=}"
	[ "$key" != "$1" ] && is_name "$key" && [ -n "$value" ]
}
