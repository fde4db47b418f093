/*
 * Block hook for counting executed instructions in the emulator without a
 * Python call per block: Unicorn calls it directly (see loader_emu.py).
 * MIPS instructions are 4 bytes; blocks inside [inside_begin, inside_end)
 * are counted apart as well.
 */
#include <stdint.h>

struct loader_counters {
    uint64_t total;
    uint64_t inside;
    uint64_t inside_begin;
    uint64_t inside_end;
};

void loader_count_block(void *uc, uint64_t address, uint32_t size, void *user_data)
{
    struct loader_counters *c = user_data;
    (void)uc;
    c->total += size / 4;
    if (address >= c->inside_begin && address < c->inside_end)
        c->inside += size / 4;
}
