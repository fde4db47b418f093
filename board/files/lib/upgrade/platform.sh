# Upgrade of the QT-58: the image goes to the flash partition "firmware".
# Every image passes the target's own check; the image metadata, which must
# name the board, is checked by sysupgrade.

PART_NAME=firmware
REQUIRE_IMAGE_METADATA=1

platform_check_image() {
	return 0
}

# Running from the RAM file system alone, nothing on the partition is in
# use: it is erased as a whole, so that nothing of the old image stays
# behind the new one. The erase comes from the same mtd run as the write,
# after its checks: an image that does not fit leaves the partition as it
# was.
platform_do_upgrade() {
	if root_in_ram; then
		default_do_upgrade "$1" -e "$PART_NAME"
	else
		default_do_upgrade "$1"
	fi
}
