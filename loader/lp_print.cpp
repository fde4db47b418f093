// The print engine: literal runs and one conversion at a time, each field
// built in a fixed buffer on the stack. Every length is known before the
// field is written, so an oversized one stops the loader before anything
// reaches the buffer.
#include "lp_print.h"

#include "console.h"

namespace {

const char fatal_message[] = "fatal error in lp_Print!";

[[noreturn]] void lp_fatal()
{
    console_write(0, fatal_message, sizeof(fatal_message) - 1);
    loader_stop();
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

uint32_t max_u32(uint32_t a, uint32_t b)
{
    return a > b ? a : b;
}

// Length of s, counted no further than one past the largest field.
uint32_t bounded_length(const char *s)
{
    uint32_t n = 0;
    while (n <= LP_MAX_FIELD && s[n] != '\0')
        n++;
    return n;
}

// A character or string field: blanks before the text, or after it when
// left adjusted; the zero flag has no effect here.
uint32_t format_text(char *buffer, const char *text, uint32_t length, uint32_t width, bool left_adjust)
{
    uint32_t field = max_u32(width, length);
    uint32_t fill = field - length;
    char *p = buffer;
    if (!left_adjust)
        for (uint32_t i = 0; i < fill; i++)
            *p++ = ' ';
    for (uint32_t i = 0; i < length; i++)
        *p++ = text[i];
    if (left_adjust)
        for (uint32_t i = 0; i < fill; i++)
            *p++ = ' ';
    return field;
}

struct Conversion {
    bool left_adjust;
    char pad;
    uint32_t width;  // saturates above LP_MAX_FIELD, so it cannot wrap past the check
};

// Reads the flags, width and ignored precision after "%"; returns the
// position of the conversion character.
const char *parse_conversion(const char *p, Conversion *conv)
{
    conv->left_adjust = false;
    conv->pad = ' ';
    conv->width = 0;
    if (*p == 'l')
        p++;
    if (*p == '-') {
        conv->left_adjust = true;
        p++;
    }
    if (*p == '0') {
        conv->pad = '0';
        p++;
    }
    for (; is_digit(*p); p++)
        if (conv->width <= LP_MAX_FIELD)
            conv->width = conv->width * 10 + static_cast<uint32_t>(*p - '0');
    if (*p == '.')
        for (p++; is_digit(*p); p++) {
        }
    return p;
}

void print_number(char *buffer, const Conversion &conv, lp_word word, uint32_t base, bool is_signed, bool upper_case)
{
    uint32_t value = static_cast<uint32_t>(word);
    bool negative = false;
    if (is_signed && static_cast<int32_t>(value) < 0) {
        negative = true;
        value = 0u - value;  // 0x80000000 stays 2147483648
    }
    // At most 32 digits and a sign: only the width can make the field too long.
    if (conv.width > LP_MAX_FIELD)
        lp_fatal();
    uint32_t n = lp_FormatNumber(buffer, value, base, negative, conv.width, conv.left_adjust, conv.pad, upper_case);
    console_write(0, buffer, n);
}

void print_char(char *buffer, const Conversion &conv, lp_word word)
{
    if (conv.width > LP_MAX_FIELD)
        lp_fatal();
    char c = static_cast<char>(word & 0xff);
    console_write(0, buffer, format_text(buffer, &c, 1, conv.width, conv.left_adjust));
}

void print_string(char *buffer, const Conversion &conv, lp_word word)
{
    const char *s = reinterpret_cast<const char *>(word);
    uint32_t length = bounded_length(s);
    if (max_u32(conv.width, length) > LP_MAX_FIELD)
        lp_fatal();
    console_write(0, buffer, format_text(buffer, s, length, conv.width, conv.left_adjust));
}

}  // namespace

extern "C" uint32_t lp_FormatNumber(char *buffer, uint32_t value, uint32_t base, int negative, uint32_t width,
                                    int left_adjust, char pad, int upper_case)
{
    const char *digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[32];
    uint32_t ndigits = 0;
    do {
        reversed[ndigits++] = digits[value % base];
        value /= base;
    } while (value != 0);

    uint32_t length = ndigits + (negative ? 1 : 0);
    uint32_t fill = width > length ? width - length : 0;
    char *p = buffer;
    if (!left_adjust && pad != '0')
        for (uint32_t i = 0; i < fill; i++)
            *p++ = ' ';
    if (negative)
        *p++ = '-';
    if (!left_adjust && pad == '0')
        for (uint32_t i = 0; i < fill; i++)
            *p++ = '0';
    while (ndigits != 0)
        *p++ = reversed[--ndigits];
    if (left_adjust)
        for (uint32_t i = 0; i < fill; i++)
            *p++ = ' ';
    return static_cast<uint32_t>(p - buffer);
}

extern "C" void lp_Print(const char *format, const lp_word *args)
{
    char buffer[LP_MAX_FIELD];
    const char *p = format;
    for (;;) {
        uint32_t run = 0;
        while (p[run] != '\0' && p[run] != '%') {
            if (run == LP_MAX_FIELD)
                lp_fatal();
            run++;
        }
        console_write(0, p, run);
        p += run;
        if (*p == '\0')
            break;

        Conversion conv;
        p = parse_conversion(p + 1, &conv);
        switch (*p) {
        case '\0':
            console_write(0, p, 1);
            return;
        case 'b':
            print_number(buffer, conv, *args++, 2, false, false);
            break;
        case 'o':
        case 'O':
            print_number(buffer, conv, *args++, 8, false, false);
            break;
        case 'u':
        case 'U':
            print_number(buffer, conv, *args++, 10, false, false);
            break;
        case 'd':
        case 'D':
            print_number(buffer, conv, *args++, 10, true, false);
            break;
        case 'x':
            print_number(buffer, conv, *args++, 16, false, false);
            break;
        case 'X':
            print_number(buffer, conv, *args++, 16, false, true);
            break;
        case 'c':
            print_char(buffer, conv, *args++);
            break;
        case 's':
            print_string(buffer, conv, *args++);
            break;
        default:
            // Any other character, "%" included, stands for itself.
            console_write(0, p, 1);
            break;
        }
        p++;
    }
    console_write(0, p, 1);  // the end-of-format call: one NUL byte
}
