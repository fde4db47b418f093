#!/bin/sh
# Links the boot loader with one compressed kernel image (an LZMA-alone
# stream) and takes the loader image out of it as raw bytes.
#
#   link-loader.sh LIBLOADER LDSCRIPT KERNEL_LZMA OUT_ELF OUT_BIN
#
# LIBLOADER and LDSCRIPT are the freestanding build's libloader.a and
# loader.ld. The stream becomes the last part of the loader image; the
# loader's reserve, state, stack and probability array follow from where it
# ends, which is why every new stream needs a new link.
set -eu

if [ "$#" -ne 5 ]; then
	echo "usage: $0 LIBLOADER LDSCRIPT KERNEL_LZMA OUT_ELF OUT_BIN" >&2
	exit 2
fi
lib=$1
script=$2
kernel=$3
elf=$4
bin=$5
cross=${LOADER_CROSS_PREFIX:-mipsel-linux-gnu-}

for f in "$lib" "$script" "$kernel"; do
	if [ ! -f "$f" ]; then
		echo "$0: no such file: $f" >&2
		exit 1
	fi
done
# The loader reads the 13 header bytes without a bounds test.
size=$(wc -c < "$kernel")
if [ "$size" -lt 13 ]; then
	echo "$0: $kernel: $size bytes, shorter than an LZMA-alone header" >&2
	exit 1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$kernel" "$tmp/kernel.lzma"
(cd "$tmp" && "${cross}objcopy" -I binary -O elf32-tradlittlemips -B mips \
	--rename-section .data=.kernel,contents,alloc,load,readonly,data \
	kernel.lzma kernel.o)
"${cross}ld" -T "$script" --gc-sections -u startup -o "$tmp/loader.elf" "$tmp/kernel.o" "$lib"
"${cross}objcopy" -O binary -j .text -j .rodata -j .kernel "$tmp/loader.elf" "$tmp/loader.bin"
mv "$tmp/loader.elf" "$elf"
mv "$tmp/loader.bin" "$bin"
