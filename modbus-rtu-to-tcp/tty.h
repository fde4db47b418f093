// The serial line: port set-up, RS-485 direction control, frame timing and
// the reopen after a line error.
#pragma once
#include <cstdint>
#include <string>
#include <termios.h>

enum tty_state_t { TTY_PAUSE = 0, TTY_READY, TTY_RQST, TTY_RESP, TTY_PROC };
enum trx_mode { DIR_NONE = 0, DIR_RTS = 1, DIR_FILE_HIGH_TX = 2, DIR_FILE_LOW_TX = 3 };

constexpr int TTY_BUFSIZE = 256;

struct serial_line {
    int fd = -1;
    int speed = 0;
    std::string port;
    int bits_per_char = 10;
    struct termios tios {};
    struct termios savedtios {};
    int state = TTY_PAUSE;
    int tries_left = 0;
    unsigned long timer = 0;   // microseconds; 0 = no timer runs
    int request_len = 0;
    int reply_len = 0;
    int done_count = 0;
    int reply_start = 0;
    int reply_est = 0;         // the estimate the deadline was built on
    bool located = false;      // reply_start is known
    bool sized = false;        // reply_len is known
    uint64_t last_activity = 0;  // monotonic µs of the last byte on the line
    uint64_t state_since = 0;    // monotonic µs of the last state change
    unsigned char txbuf[TTY_BUFSIZE];
    unsigned char rxbuf[TTY_BUFSIZE];
};

extern serial_line tty;

// Monotonic microseconds: every interval of the gateway is measured on it, so
// that a step of the wall clock (NTP at boot) moves no deadline.
uint64_t mono_us();

void tty_init(serial_line &t);
int tty_open(serial_line &t);
void tty_close(serial_line &t);
speed_t tty_transpeed(int speed);
void tty_set_rts(int fd);
void tty_clr_rts(int fd);
void sysfs_gpio_set(const char *path, const char *value);
void tty_delay(long usec);
// Microseconds that n characters take on the line.
unsigned long tty_chars_us(const serial_line &t, unsigned long n);
// Holds the line silent for at least 3.5 characters since its last byte.
void tty_wait_silence(serial_line &t);
int tty_reopen();
void tty_reinit();
