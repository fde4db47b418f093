// Decodes a compressed kernel image on the host with the loader's decoder
// and adapter, reading the header as the loader does (low 32 bits of the
// size, dictionary size ignored).
//
//   loader_lzma_decode IN.lzma [OUT]
//
// Prints "result R in N out M"; exits 0 when the decoder reports OK.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "lzma_decode.h"

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s IN.lzma [OUT]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        std::perror(argv[1]);
        return 1;
    }
    if (stream.size() < 13 || stream[0] >= 225) {
        std::fprintf(stderr, "%s: not an LZMA-alone stream this decoder takes\n", argv[1]);
        return 1;
    }
    uint32_t props = stream[0];
    uint32_t size = 0;
    for (int i = 0; i < 4; i++)
        size |= static_cast<uint32_t>(stream[5 + i]) << (8 * i);

    lzma_decoder_state state{props % 9, (props % 45) / 9, props / 45, nullptr};
    std::vector<uint32_t> probs(LZMA_BASE_SIZE + (LZMA_LIT_SIZE << (state.lc + state.lp)), 1024);
    state.probs = probs.data();
    std::vector<uint8_t> out(size);
    uint32_t in_done = 0;
    uint32_t out_done = 0;
    int res = LzmaDecode(&state, stream.data() + 13, static_cast<uint32_t>(stream.size() - 13), &in_done, out.data(),
                         size, &out_done);
    std::printf("result %d in %u out %u\n", res, in_done, out_done);
    if (argc == 3) {
        std::ofstream o(argv[2], std::ios::binary);
        o.write(reinterpret_cast<const char *>(out.data()), out_done);
        if (!o) {
            std::perror(argv[2]);
            return 1;
        }
    }
    return res == LZMA_RESULT_OK ? 0 : 1;
}
