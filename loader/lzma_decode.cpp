// Adapter from the LZMA SDK decoder's low-level interface to the one-call
// form the loader uses. The SDK's own one-call routine is also called
// LzmaDecode but allocates its probabilities; it is renamed out of the way
// here and when its source is compiled.
#include "lzma_decode.h"

#define LzmaDecode LzmaSdk_LzmaDecode
#include <LzmaDec.h>
#undef LzmaDecode

int LzmaDecode(lzma_decoder_state *state, const uint8_t *in, uint32_t in_size, uint32_t *in_processed, uint8_t *out,
               uint32_t out_size, uint32_t *out_processed)
{
    CLzmaDec dec;
    LzmaDec_Construct(&dec);
    dec.prop.lc = state->lc;
    dec.prop.lp = state->lp;
    dec.prop.pb = state->pb;
    // The output is the whole dictionary: a distance is valid whenever it
    // lies inside what has been decoded, whatever size the header names.
    dec.prop.dicSize = 0xFFFFFFFFu;
    dec.probs = reinterpret_cast<CLzmaProb *>(state->probs);
    dec.numProbs = LZMA_BASE_SIZE + (LZMA_LIT_SIZE << (state->lc + state->lp));
    dec.dic = out;
    dec.dicBufSize = out_size;
    LzmaDec_Init(&dec);

    SizeT consumed = in_size;
    ELzmaStatus status;
    SRes res = LzmaDec_DecodeToDic(&dec, out_size, in, &consumed, LZMA_FINISH_ANY, &status);
    *in_processed = static_cast<uint32_t>(consumed);
    *out_processed = static_cast<uint32_t>(dec.dicPos);
    // Running out of input before the output is complete is a broken stream.
    if (res != SZ_OK || status == LZMA_STATUS_NEEDS_MORE_INPUT)
        return LZMA_RESULT_DATA_ERROR;
    return LZMA_RESULT_OK;
}
