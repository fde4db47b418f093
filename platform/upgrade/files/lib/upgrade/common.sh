#!/bin/sh
# What sysupgrade gives the target's upgrade script (platform.sh), and the
# steps it is made of. The target sets PART_NAME (the partition to write)
# and REQUIRE_IMAGE_METADATA, and may define platform_check_image and
# platform_do_upgrade.

PART_NAME=firmware
REQUIRE_IMAGE_METADATA=0
VERBOSE=${VERBOSE:-1}

# The settings a backup and an upgrade keep: what these files list, and
# every configuration file that is no longer as the firmware booted it
# (checksums recorded at boot in CONFFILES_AT_BOOT).
KEEP_LISTS="/etc/sysupgrade.conf /lib/upgrade/keep.d/*"
CONFFILES_AT_BOOT=/tmp/sysupgrade.conffiles

log() {
	[ -S /dev/log ] && logger -t sysupgrade -- "$*"
	return 0
}

# v: progress, shown unless -q; vv: details, shown with -v; err: always.
v() {
	[ "$VERBOSE" -ge 1 ] && echo "$*" >&2
	log "$*"
}

vv() {
	[ "$VERBOSE" -ge 2 ] && echo "$*" >&2
	return 0
}

err() {
	echo "$*" >&2
	log "$*"
}

# The kernel's MTD class entry (/sys/class/mtd/mtdN) of the flash partition
# NAME, one of the board description's partitions; nothing when there is none.
part_dir() {
	local d
	for d in /sys/class/mtd/mtd*; do
		case "${d##*/}" in mtd*ro) continue ;; esac
		[ "$(cat "$d/name" 2>/dev/null)" = "$1" ] || continue
		echo "$d"
		return 0
	done
	return 1
}

# The size in bytes of the flash partition NAME.
part_size() {
	local d
	d=$(part_dir "$1") && cat "$d/size"
}

# The root file system is the RAM file system alone: no flash file system
# and no overlay mounted on /.
root_in_ram() {
	local fstype
	fstype=$(awk '$2 == "/" { t = $3 } END { print t }' /proc/mounts 2>/dev/null)
	case "$fstype" in
	rootfs|ramfs|tmpfs) return 0 ;;
	esac
	return 1
}

# The image's metadata must name this board among its supported devices,
# each name compared as a whole.
fwtool_check_image() {
	local image="$1" meta board
	. /usr/share/libubox/jshn.sh
	meta=$(fwtool -i - "$image" 2>/dev/null) || {
		err "Image metadata not found"
		return 1
	}
	json_init
	json_load "$meta" 2>/dev/null || {
		err "Invalid image metadata"
		return 1
	}
	json_is_a supported_devices array || {
		err "Invalid image metadata: no list of supported devices"
		return 1
	}
	board=$(board_name)
	FWTOOL_FOUND=0
	FWTOOL_DEVICES=
	json_for_each_item _fwtool_device supported_devices "$board"
	[ "$FWTOOL_FOUND" = 1 ] || {
		err "Device $board not supported by this image"
		err "Supported devices:$FWTOOL_DEVICES"
		return 1
	}
	return 0
}

_fwtool_device() {
	FWTOOL_DEVICES="$FWTOOL_DEVICES \"$1\""
	[ -n "$3" ] && [ "$1" = "$3" ] && FWTOOL_FOUND=1
	return 0
}

# image_payload IMAGE OUT: what goes to flash (the image without its
# metadata, uncompressed when it is gzip data) into OUT.
image_payload() {
	local image="$1" out="$2"
	cp "$image" "$out" || return 1
	if fwtool -i /dev/null "$out" 2>/dev/null; then
		fwtool -t -i /dev/null "$out" || return 1
	fi
	case "$(head -c 2 "$out" | od -An -tx1 | tr -d ' \n')" in
	1f8b)
		# zcat alone ends with status 0 on a cut stream
		gunzip -t "$out" 2>/dev/null && zcat "$out" > "$out.raw" 2>/dev/null || {
			rm -f "$out.raw"
			err "The image's gzip data is damaged"
			return 1
		}
		mv "$out.raw" "$out"
		;;
	esac
}

default_do_upgrade() {  # default_do_upgrade PAYLOAD [MTD OPTION...]
	local payload="$1"
	shift
	[ "$VERBOSE" -ge 1 ] || set -- -q "$@"
	mtd "$@" ${UPGRADE_BACKUP:+-j "$UPGRADE_BACKUP"} write "$payload" "$PART_NAME"
}

# The configuration files as the firmware booted them, before anything ran.
record_conffiles() {
	[ -d /etc/config ] || return 0
	find /etc/config -type f -exec sha256sum {} + > "$CONFFILES_AT_BOOT" 2>/dev/null
}

# The files of a backup, one absolute path a line, sorted.
list_conffiles() {
	local entry
	{
		# shellcheck disable=SC2086
		sed -e 's/#.*//' -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' $KEEP_LISTS 2>/dev/null |
		while IFS= read -r entry; do
			case "$entry" in /*) ;; *) continue ;; esac
			[ -e "$entry" ] || [ -L "$entry" ] || continue
			find "$entry" \( -type f -o -type l \) 2>/dev/null
		done
		[ -d /etc/config ] &&
			find /etc/config -type f -exec sha256sum {} + 2>/dev/null |
			awk -v boot="$CONFFILES_AT_BOOT" '
				BEGIN { while ((getline line < boot) > 0) at_boot[substr(line, 67)] = substr(line, 1, 64) }
				{ path = substr($0, 67); if (at_boot[path] != substr($0, 1, 64)) print path }'
	} | sort -u
}

# create_backup FILE: the settings as a tar.gz archive (FILE "-": standard
# output); the names in it are relative to /.
create_backup() {
	local file="$1" list tmp
	list=$(list_conffiles | sed 's|^/||')
	[ -n "$list" ] || {
		err "Nothing to back up"
		return 1
	}
	vv "$list"
	if [ "$file" = - ]; then
		( set -f; IFS='
'; exec tar -czf - -C / $list )
		return
	fi
	tmp="$file.tmp.$$"
	if ( set -f; IFS='
'; exec tar -czf "$tmp" -C / $list ); then
		mv "$tmp" "$file"
	else
		rm -f "$tmp"
		err "Cannot create the backup archive $file"
		return 1
	fi
}

# A backup archive is a readable tar.gz archive.
check_backup() {
	gunzip -t "$1" 2>/dev/null && tar -tzf "$1" >/dev/null 2>&1 || {
		err "$1 is not a backup archive (a tar.gz archive)"
		return 1
	}
}

restore_backup() {
	local file="$1" flags=xzf
	check_backup "$file" || return 1
	[ "$VERBOSE" -ge 2 ] && flags=xvzf
	v "Restoring settings from $file ..."
	tar -C / -$flags "$file" >&2 || {
		err "Restoring $file failed"
		return 1
	}
}

# On the RAM root the settings last until the next boot only: what is
# restored or kept over an upgrade waits at the end of the firmware
# partition, and the boot after puts it back (restore_kept_config).
keep_for_next_boot() {
	mtd -q keep "$1" "$PART_NAME" || {
		err "The settings cannot be kept for the next boot"
		return 1
	}
}

restore_kept_config() {
	local kept=/tmp/sysupgrade.tgz
	mtd -q take "$PART_NAME" "$kept" 2>/dev/null || return 0
	echo "- config restore -"
	tar -C / -xzf "$kept" || echo "- config restore failed -"
	rm -f "$kept"
}
