// The loader's console: polled output on the console UART.
#ifndef LOADER_CONSOLE_H
#define LOADER_CONSOLE_H

#include <stdint.h>

extern "C" {

// Waits for the transmitter to be empty, sends c, waits until it is empty again.
void uart_put_char(char c);

// Output callback of the print engine. A single NUL byte is the engine's
// end-of-format call and prints nothing; every line feed is followed by a
// carriage return on the wire.
void console_write(uint32_t context, const char *bytes, uint32_t length);
}

#endif
