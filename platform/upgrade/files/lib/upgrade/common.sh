#!/bin/sh
# What sysupgrade gives the target's upgrade script (platform.sh): PART_NAME
# names the partition to write, REQUIRE_IMAGE_METADATA asks for the image
# metadata check, platform_check_image and platform_do_upgrade are the
# target's own steps.

PART_NAME=firmware
REQUIRE_IMAGE_METADATA=0

v() {
	echo "$@"
	[ -S /dev/log ] && logger -t sysupgrade -- "$*"
	return 0
}

get_image() {  # get_image IMAGE: the image data, uncompressed
	case "$(head -c 2 "$1" | od -An -tx1 | tr -d ' \n')" in
	1f8b) zcat "$1" ;;
	*) cat "$1" ;;
	esac
}

default_do_upgrade() {
	get_image "$1" | mtd write - "$PART_NAME"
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

# The image's metadata must name this board among its supported devices.
fwtool_check_image() {
	local image="$1" meta board devices found=0 d
	. /usr/share/libubox/jshn.sh
	meta=$(fwtool -i - "$image" 2>/dev/null) || {
		v "Image metadata not found"
		return 1
	}
	json_init
	json_load "$meta" 2>/dev/null || {
		v "Invalid image metadata"
		return 1
	}
	board=$(board_name)
	json_get_values devices supported_devices 2>/dev/null
	for d in $devices; do
		[ "$d" = "$board" ] && found=1
	done
	[ "$found" = 1 ] || {
		v "Device $board not supported by this image"
		v "Supported devices: $devices"
		return 1
	}
	return 0
}
