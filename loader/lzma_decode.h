// One-call LZMA decoding for whole buffers: the complete input and output
// are in memory and the output serves as the dictionary.
#ifndef LOADER_LZMA_DECODE_H
#define LOADER_LZMA_DECODE_H

#include <stdint.h>

#define LZMA_RESULT_OK 0
#define LZMA_RESULT_DATA_ERROR 1

#define LZMA_BASE_SIZE 1846
#define LZMA_LIT_SIZE 768

// The decoder's state record: literal context bits, literal position bits,
// position bits, and the caller's probability array of
// LZMA_BASE_SIZE + (LZMA_LIT_SIZE << (lc + lp)) 32-bit counters.
struct lzma_decoder_state {
    uint32_t lc;
    uint32_t lp;
    uint32_t pb;
    uint32_t *probs;
};

// Decodes in_size bytes of range-coded data (the stream after its 13-byte
// header) into out. Returns LZMA_RESULT_OK when the output is complete or
// the stream's end marker came first; LZMA_RESULT_DATA_ERROR for a corrupt
// stream or one that ends before the output is complete. Writes nothing
// outside out[0 .. out_size) and the probability array.
int LzmaDecode(lzma_decoder_state *state, const uint8_t *in, uint32_t in_size, uint32_t *in_processed, uint8_t *out,
               uint32_t out_size, uint32_t *out_processed);

#endif
