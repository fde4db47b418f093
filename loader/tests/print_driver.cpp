// Stands in for the loader's main routine so that the print engine can be
// run in the emulator as it is linked into the loader: start-up, console,
// engine and the variadic entry, at the link base.
//
// The emulator writes a case table at PRINT_TABLE before the start: a count,
// then per case the address of its format and eight argument words. Every
// case is printed with loader_printf and eight arguments (so that some of
// them are passed on the stack) and closed by one 0x01 byte.
#include <stdint.h>

#include "lp_print.h"

namespace {

constexpr uintptr_t PRINT_TABLE = 0x81000000;

struct print_case {
    const char *format;
    uint32_t args[8];
};

}  // namespace

extern "C" [[noreturn]] void decompress_and_boot(uint32_t, uint32_t, uint32_t, uint32_t)
{
    auto *count = reinterpret_cast<const uint32_t *>(PRINT_TABLE);
    auto *cases = reinterpret_cast<const print_case *>(PRINT_TABLE + 4);
    for (uint32_t i = 0; i < *count; i++) {
        const uint32_t *a = cases[i].args;
        loader_printf(cases[i].format, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
        loader_printf("\x01");
    }
    loader_stop();
}
