// The decoder with the adapter on any stream: whatever the input, it must
// stay inside the output and the probability array (the sanitizers watch
// the exactly sized buffers) and report OK or a data error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "lzma_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    uint32_t props = data[0] % 225;
    uint32_t out_size = 1 + ((static_cast<uint32_t>(data[1]) << 8 | data[2]) % 65536);
    lzma_decoder_state state{props % 9, (props % 45) / 9, props / 45, nullptr};
    if (state.lc + state.lp > 6)
        state.lc = 6 - state.lp;  // keeps the array small; the code paths are the same
    std::vector<uint32_t> probs(LZMA_BASE_SIZE + (LZMA_LIT_SIZE << (state.lc + state.lp)), 1024);
    state.probs = probs.data();
    std::vector<uint8_t> out(out_size);
    uint32_t in_done = 0;
    uint32_t out_done = 0;
    int res = LzmaDecode(&state, data + 3, static_cast<uint32_t>(size - 3), &in_done, out.data(), out_size, &out_done);
    if ((res != LZMA_RESULT_OK && res != LZMA_RESULT_DATA_ERROR) || out_done > out_size || in_done > size - 3)
        std::abort();
    return 0;
}
