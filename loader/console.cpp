#include "console.h"

extern "C" void console_write(uint32_t context, const char *bytes, uint32_t length)
{
    (void)context;
    if (length == 1 && bytes[0] == '\0')
        return;
    for (uint32_t i = 0; i < length; i++) {
        uart_put_char(bytes[i]);
        if (bytes[i] == '\n')
            uart_put_char('\r');
    }
}
