// The loader's formatted-print engine.
//
// Arguments are consecutive machine words (32 bits on the board): every
// numeric conversion and c and s take the next word, s as the address of a
// NUL-terminated string, c its low 8 bits.
#ifndef LOADER_LP_PRINT_H
#define LOADER_LP_PRINT_H

#include <stdint.h>

// The longest field, and the longest run of literal text, the engine outputs.
#define LP_MAX_FIELD 256

typedef uintptr_t lp_word;

extern "C" {

// Writes the field of one number into buffer and returns its length. The
// caller makes sure the field fits: max(width, digits + sign) <= LP_MAX_FIELD.
uint32_t lp_FormatNumber(char *buffer, uint32_t value, uint32_t base, int negative, uint32_t width, int left_adjust,
                         char pad, int upper_case);

// Formats through console_write. A literal run or field longer than
// LP_MAX_FIELD prints "fatal error in lp_Print!" and stops for ever.
void lp_Print(const char *format, const lp_word *args);

// Variadic entry: lines its arguments up as consecutive words for lp_Print.
void loader_printf(const char *format, ...);

// The loader's fatal stop: an endless loop with interrupts disabled.
[[noreturn]] void loader_stop();
}

#endif
