// The stand-in kernel: what a kernel for this board does first with what
// the boot image hands it, reported on the console UART instead of acted
// upon. It finds its device tree as the kernel does (the tree appended at
// the end of its own data when the magic number is there, else a1 when a0
// is -2) and its built-in initramfs stream (header, length word, and the
// first archive entry after decoding the start of the stream).
//
// The console output and the LZMA decoder are the boot loader's own.
#include <stdint.h>

#include "lp_print.h"
#include "lzma_decode.h"

extern "C" const uint8_t __appended_dtb[];
extern "C" const uint8_t __initramfs_start[];
extern "C" const uint32_t __initramfs_size[];
extern "C" uint8_t _end[];

namespace {

constexpr uint32_t fdt_magic = 0xd00dfeed;
constexpr uint32_t fdt_begin_node = 1, fdt_end_node = 2, fdt_prop = 3, fdt_nop = 4;
constexpr uint32_t firmware_passes_dtb = 0xfffffffe;  // a0 == -2: a1 is the tree

// The archive is decoded into the free memory above the kernel, over the
// loader (it is done once the kernel runs), up to the end of the first
// 64 MiB of RAM (all the loader's emulator has; the board has 256 MiB); the
// probability array is sized for the largest lc + lp the check accepts.
constexpr uintptr_t unpack_limit = 0x84000000;
constexpr uint32_t max_lc_lp = 4;
uint32_t probs[LZMA_BASE_SIZE + (LZMA_LIT_SIZE << max_lc_lp)];

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

bool same(const char *a, const char *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

// The root node's "model" property, or an empty string. Walks only the
// root's own properties; stops at its first child.
const char *fdt_model(const uint8_t *fdt)
{
    uint32_t total = be32(fdt + 4);
    const uint8_t *structs = fdt + be32(fdt + 8);
    const char *strings = reinterpret_cast<const char *>(fdt + be32(fdt + 12));
    const uint8_t *end = fdt + total;
    const uint8_t *p = structs;
    while (p + 4 <= end && be32(p) == fdt_nop)
        p += 4;
    if (p + 8 > end || be32(p) != fdt_begin_node || p[4] != 0)
        return "";
    p += 8;  // token and the root's empty name, padded to 4
    while (p + 4 <= end) {
        uint32_t token = be32(p);
        if (token == fdt_nop) {
            p += 4;
            continue;
        }
        if (token != fdt_prop || p + 12 > end)
            return "";
        uint32_t len = be32(p + 4);
        const char *name = strings + be32(p + 8);
        const uint8_t *value = p + 12;
        if (value + len > end)
            return "";
        if (same(name, "model") && len > 0 && value[len - 1] == 0)
            return reinterpret_cast<const char *>(value);
        p = value + ((len + 3) & ~3u);
    }
    return "";
}

bool check_device_tree(uint32_t a0, uint32_t a1)
{
    const uint8_t *fdt = nullptr;
    const char *source = nullptr;
    if (be32(__appended_dtb) == fdt_magic) {
        fdt = __appended_dtb;
        source = "appended";
    } else if (a0 == firmware_passes_dtb && be32(reinterpret_cast<const uint8_t *>(a1)) == fdt_magic) {
        fdt = reinterpret_cast<const uint8_t *>(a1);
        source = "from a1";
    }
    if (!fdt) {
        loader_printf("device tree: none (nothing at %08x, a0=%08x)\n", uint32_t(uintptr_t(__appended_dtb)), a0);
        return false;
    }
    loader_printf("device tree: %s at %08x, total size %u, version %u, last compatible %u, model \"%s\"\n", source,
                  uint32_t(uintptr_t(fdt)), be32(fdt + 4), be32(fdt + 20), be32(fdt + 24), fdt_model(fdt));
    return true;
}

uint32_t hex_field(const uint8_t *header, int i)
{
    uint32_t v = 0;
    for (int k = 0; k < 8; k++) {
        uint8_t c = header[6 + 8 * i + k];
        v = v << 4 | uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}

bool newc_magic(const uint8_t *h)
{
    return h[0] == '0' && h[1] == '7' && h[2] == '0' && h[3] == '7' && h[4] == '0' && h[5] == '1';
}

// Walks the newc archive up to its trailer, as the kernel unpacks it.
bool check_entries(const uint8_t *archive, uint32_t size)
{
    uint32_t off = 0, count = 0;
    const char *first = nullptr;
    uint32_t first_mode = 0;
    for (;;) {
        const uint8_t *h = archive + off;
        if (off + 110 > size || !newc_magic(h)) {
            loader_printf("initramfs: no newc header at archive offset %u\n", off);
            return false;
        }
        uint32_t namesize = hex_field(h, 11), filesize = hex_field(h, 6);
        const char *name = reinterpret_cast<const char *>(h + 110);
        if (namesize < 2 || off + 110 + namesize > size || name[namesize - 1] != 0) {
            loader_printf("initramfs: bad name at archive offset %u\n", off);
            return false;
        }
        if (same(name, "TRAILER!!!"))
            break;
        if (!first) {
            first = name;
            first_mode = hex_field(h, 1);
        }
        count++;
        off = (off + 110 + namesize + 3) & ~3u;
        off = (off + filesize + 3) & ~3u;
    }
    loader_printf("initramfs: %u bytes unpacked, %u entries before the trailer, first entry \"%s\" mode %o\n", size,
                  count, first ? first : "", first_mode);
    return count > 0;
}

// Decodes the whole stream; its end marker must come at its last byte.
bool check_stream(const uint8_t *stream, uint32_t length)
{
    uint32_t props = stream[0];
    lzma_decoder_state state{props % 9, (props % 45) / 9, props / 45, probs};
    if (props >= 225 || state.lc + state.lp > max_lc_lp) {
        loader_printf("initramfs: properties %02x not supported here\n", props);
        return false;
    }
    for (uint32_t &p : probs)
        p = 1024;
    uint8_t *out = reinterpret_cast<uint8_t *>((uintptr_t(_end) + 0xffff) & ~uintptr_t(0xffff));
    uint32_t room = uint32_t(unpack_limit - uintptr_t(out));
    uint32_t in_done = 0, out_done = 0;
    int res = LzmaDecode(&state, stream + 13, length - 13, &in_done, out, room, &out_done);
    if (res != LZMA_RESULT_OK || out_done == room) {
        loader_printf("initramfs: the stream does not decode to its end marker (%u bytes)\n", out_done);
        return false;
    }
    if (in_done != length - 13) {
        loader_printf("initramfs: the end marker is not at the stream's end (%u of %u bytes)\n", in_done + 13, length);
        return false;
    }
    return check_entries(out, out_done);
}

bool check_archive()
{
    const uint8_t *s = __initramfs_start;
    uint32_t length = __initramfs_size[0];
    loader_printf("initramfs: stream at %08x, %u bytes, properties %02x, dictionary %08x, size %08x%08x\n",
                  uint32_t(uintptr_t(s)), length, s[0], le32(s + 1), le32(s + 9), le32(s + 5));
    if (length < 18) {
        loader_printf("initramfs: stream too short\n");
        return false;
    }
    return check_stream(s, length);
}

}  // namespace

extern "C" void kernel_main(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    loader_printf("standin kernel: a0=%08x a1=%08x a2=%08x a3=%08x\n", a0, a1, a2, a3);
    bool tree = check_device_tree(a0, a1);
    bool archive = check_archive();
    loader_printf("standin kernel: device tree %s, initramfs %s\n", tree ? "ok" : "missing", archive ? "ok" : "bad");
}
