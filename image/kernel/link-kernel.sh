#!/bin/sh
# Links the stand-in kernel with one initramfs stream built in.
#
#   link-kernel.sh KERNEL_BUILD STREAM OUT_ELF
#
# KERNEL_BUILD is <build>/image/kernel (libkernel.a, kernel.ld); the loader's
# freestanding build beside it (<build>/loader-cross/libloader.a) gives the
# console output and the LZMA decoder. The image build calls a kernel link
# as `LINK STREAM OUT_ELF`; this script with its first argument bound is the
# one for the stand-in (see README.md for what a kernel link must give).
set -eu

if [ "$#" -ne 3 ]; then
	echo "usage: $0 KERNEL_BUILD STREAM OUT_ELF" >&2
	exit 2
fi
kbuild=$1
stream=$2
elf=$3
cross=${KERNEL_CROSS_PREFIX:-mipsel-linux-gnu-}
libloader=$kbuild/../../loader-cross/libloader.a

for f in "$kbuild/libkernel.a" "$kbuild/kernel.ld" "$libloader" "$stream"; do
	if [ ! -f "$f" ]; then
		echo "$0: no such file: $f" >&2
		exit 1
	fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$stream" "$tmp/initramfs.lzma"
(cd "$tmp" && "${cross}objcopy" -I binary -O elf32-tradlittlemips -B mips \
	--rename-section .data=.init.ramfs,contents,alloc,load,readonly,data \
	initramfs.lzma initramfs.o)
"${cross}ld" -T "$kbuild/kernel.ld" --gc-sections -u _text -u kernel_entry \
	-o "$tmp/vmlinux" "$tmp/initramfs.o" "$kbuild/libkernel.a" "$libloader"
mv "$tmp/vmlinux" "$elf"
