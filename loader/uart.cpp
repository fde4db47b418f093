// The console UART: a 16550-compatible block whose registers are 32-bit
// words at a 4-byte stride, reached through the uncached segment. Speed and
// character format stay as the resident boot loader set them.
#include "console.h"

namespace {

constexpr uintptr_t UART_BASE = 0xBE000C00;  // physical 0x1E000C00
constexpr unsigned UART_THR = 0;             // transmit holding register
constexpr unsigned UART_LSR = 5;             // line status register
constexpr uint32_t LSR_TEMT = 0x40;          // transmitter empty

volatile uint32_t *uart_register(unsigned n)
{
    return reinterpret_cast<volatile uint32_t *>(UART_BASE) + n;
}

void uart_wait_empty()
{
    while ((*uart_register(UART_LSR) & LSR_TEMT) == 0) {
    }
}

}  // namespace

extern "C" void uart_put_char(char c)
{
    uart_wait_empty();
    *uart_register(UART_THR) = static_cast<uint8_t>(c);
    uart_wait_empty();
}
