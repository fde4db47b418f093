#!/bin/sh
# MAC address helpers of the board scripts.

# macaddr_add MAC N: MAC with N added to its low three bytes, which wrap
# around within those 24 bits; the first three bytes stay as they are.
# Prints the lower-case colon form; fails on anything but a MAC address.
macaddr_add() {
	local mac="$1" n="${2:-1}" oui nic
	case "$mac" in
	[0-9A-Fa-f][0-9A-Fa-f]:[0-9A-Fa-f][0-9A-Fa-f]:[0-9A-Fa-f][0-9A-Fa-f]:[0-9A-Fa-f][0-9A-Fa-f]:[0-9A-Fa-f][0-9A-Fa-f]:[0-9A-Fa-f][0-9A-Fa-f]) ;;
	*) return 1 ;;
	esac
	case "$n" in
	''|*[!0-9]*) return 1 ;;
	esac
	oui="${mac%:*:*:*}"
	nic="${mac#*:*:*:}"
	nic=$(( (0x${nic//:/} + n) & 0xffffff ))
	printf '%s:%02x:%02x:%02x\n' "$(echo "$oui" | tr 'A-F' 'a-f')" \
		$((nic >> 16)) $(((nic >> 8) & 0xff)) $((nic & 0xff))
}
