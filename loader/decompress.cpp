// The loader's main routine: banner, header, decoding, cache maintenance and
// the jump to the kernel. It never returns.
#include <stdint.h>

#include "layout.h"
#include "lp_print.h"
#include "lzma_decode.h"

// Ends of the compressed kernel image inside the loader image, and the
// probability array above the stack: all placed by the link script.
extern "C" const uint8_t __kernel_lzma_start[];
extern "C" const uint8_t __kernel_lzma_end[];
extern "C" uint32_t prob_workspace[];

// Enters the kernel at entry with a0..a3 as given (arch.S).
extern "C" [[noreturn]] void kernel_jump(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t entry);

// The whole global state of the loader: eight words in its BSS, zeroed by
// the start-up.
struct loader_state_words {
    uint32_t input_remaining;
    const uint8_t *input_cursor;
    lzma_decoder_state decoder_state;
    uint32_t output_size;
    uint8_t *kernel_load_address;
};
static_assert(sizeof(loader_state_words) == 8 * 4, "eight 32-bit words");

loader_state_words loader_state;

namespace {

constexpr uint32_t LZMA_HEADER_SIZE = 13;
constexpr uint32_t LZMA_PROPS_LIMIT = 9 * 5 * 5;  // (pb * 5 + lp) * 9 + lc < 225
constexpr uint32_t PROB_INIT = 1024;              // half of the probability scale

[[noreturn]] void halt()
{
    loader_printf("\nSystem halted!\n");
    loader_stop();
}

[[noreturn]] void data_error()
{
    loader_printf("failed, ");
    loader_printf("data error!\n");
    halt();
}

// Splits the properties byte by repeated subtraction: pb, then lp, then lc.
void split_properties(uint32_t props, lzma_decoder_state *state)
{
    state->pb = 0;
    while (props >= 45) {
        props -= 45;
        state->pb++;
    }
    state->lp = 0;
    while (props >= 9) {
        props -= 9;
        state->lp++;
    }
    state->lc = props;
}

// Write back and invalidate every 32-byte line from first to last, both
// included, in the data cache and then in the instruction cache. The sync
// makes the write-backs complete before the kernel is fetched.
void cache_sync_lines(uintptr_t first, uintptr_t last)
{
    for (uintptr_t line = first; line <= last; line += CACHE_LINE)
        __asm__ volatile("cache 0x15, 0(%0)\n\tcache 0x10, 0(%0)" : : "r"(line) : "memory");
    __asm__ volatile("sync" : : : "memory");
}

}  // namespace

extern "C" uint8_t stream_next_byte()
{
    uint8_t byte = *loader_state.input_cursor;
    loader_state.input_cursor++;
    loader_state.input_remaining--;
    return byte;
}

// Entered by a plain jump: a0..a3 still hold the resident boot loader's
// arguments, kept here for the hand-off.
extern "C" [[noreturn]] void decompress_and_boot(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    loader_printf("\n\nOpenWrt kernel loader for MIPS based SoC\n");
    loader_printf("Talvik QT-58 Series boot loader\n");

    loader_state.kernel_load_address = reinterpret_cast<uint8_t *>(KERNEL_LOAD_ADDRESS);
    loader_state.input_cursor = __kernel_lzma_start;
    loader_state.input_remaining = static_cast<uint32_t>(__kernel_lzma_end - __kernel_lzma_start);

    uint32_t props = stream_next_byte();
    for (int i = 0; i < 4; i++)
        (void)stream_next_byte();  // dictionary size: the output is the dictionary
    uint32_t size = 0;
    for (int i = 0; i < 4; i++)
        size |= static_cast<uint32_t>(stream_next_byte()) << (8 * i);
    for (int i = 0; i < 4; i++)
        (void)stream_next_byte();  // high half of the size
    loader_state.output_size = size;

    if (props >= LZMA_PROPS_LIMIT) {
        loader_printf("Incorrect LZMA stream properties!\n");
        halt();
    }
    split_properties(props, &loader_state.decoder_state);

    loader_printf("Decompressing kernel... ");

    // An empty image, or one that would run into the loader itself, is
    // refused before anything is written or flushed.
    if (loader_state.output_size == 0 || loader_state.output_size > OUTPUT_REGION_SIZE)
        data_error();

    lzma_decoder_state *state = &loader_state.decoder_state;
    state->probs = prob_workspace;
    uint32_t count = LZMA_BASE_SIZE + (LZMA_LIT_SIZE << (state->lc + state->lp));
    for (uint32_t i = 0; i < count; i++)
        state->probs[i] = PROB_INIT;

    uint32_t in_done = 0;
    uint32_t out_done = 0;
    int res = LzmaDecode(state, loader_state.input_cursor, loader_state.input_remaining, &in_done,
                         loader_state.kernel_load_address, loader_state.output_size, &out_done);
    if (res != LZMA_RESULT_OK)
        data_error();
    loader_printf("done!\n");

    uintptr_t load = reinterpret_cast<uintptr_t>(loader_state.kernel_load_address);
    uintptr_t mask = ~static_cast<uintptr_t>(CACHE_LINE - 1);
    cache_sync_lines(load & mask, (load + loader_state.output_size - 1) & mask);

    loader_printf("Starting kernel at %08x...\n\n", static_cast<uint32_t>(load));
    kernel_jump(a0, a1, a2, a3, static_cast<uint32_t>(load));
}
