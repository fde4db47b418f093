// The serial line: the port and its settings, character timing, RS-485
// direction control, and the reopen after a line error. Knows nothing of
// Modbus or of the engine's states.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <termios.h>

#include "common/support.h"

struct gateway_config;

enum trx_mode { DIR_NONE = 0, DIR_RTS = 1, DIR_FILE_HIGH_TX = 2, DIR_FILE_LOW_TX = 3 };

// Characters of silence that end a Modbus RTU frame, in tenths.
constexpr uint32_t TTY_FRAME_GAP_TENTHS = 35;
// Characters between entering TTY_RQST and the frame going out.
constexpr uint32_t TTY_RQST_GAP_CHARS = 2;
// A wait whose end must be met to the microsecond (a frame's start, the
// direction switch after it) sleeps until shortly before and spins the rest:
// as long before as timed wake-ups have lately come late, a little more,
// and never more than the most.
constexpr uint32_t TTY_SPIN_MARGIN_US = 5;
constexpr uint32_t TTY_SPIN_MAX_US = 100;

struct serial_line {
    int fd = -1;
    std::string port;
    int speed = 0;
    std::string mode;             // data bits, parity, stop bits ("8N1")
    int bits_per_char = 10;       // on the wire: start, 8, parity, stop bits
    int trxcntl = DIR_NONE;       // direction mode; other values time like 1-3
    std::string trxcntl_file;     // direction file of modes 2 and 3
    struct termios tios {};       // the settings in use
    struct termios savedtios {};  // the settings found at open, put back at close
    uint64_t last_activity = 0;   // monotonic µs of the last byte on the line
    uint32_t wake_late_us = 0;    // how late timed wake-ups come, a running average

    serial_line() = default;
    serial_line(const serial_line &) = delete;
    serial_line &operator=(const serial_line &) = delete;
    ~serial_line();
};

// Fills the record from the configuration (the port stays closed).
void tty_init(serial_line &t, const gateway_config &cfg);
// 0 when the port is open and set up, -1 otherwise (errno tells why); a
// speed outside the table ends the gateway.
int tty_open(serial_line &t);
void tty_close(serial_line &t);
speed_t tty_transpeed(int speed);
void tty_set_rts(const serial_line &t);
void tty_clr_rts(const serial_line &t);
void sysfs_gpio_set(const char *path, const char *value);
// Waits until the monotonic time until (µs): sleeps, spinning only the last
// spin_us; a terminating signal ends the wait at once.
void tty_delay_until(uint64_t until, uint32_t spin_us = 0);
// Sleeps usec microseconds the same way (the reopen back-off).
void tty_delay(long usec);
// Learns how late timed wake-ups come: one asked for at meant came at came.
void tty_note_wake(serial_line &t, uint64_t meant, uint64_t came);
// How long before a time that must be met a wait should end, to spin the rest.
uint32_t tty_wake_lead(const serial_line &t);
// Waits until the time at, to the microsecond: sleeps until the lead
// before it, then spins.
void tty_wait_exact(serial_line &t, uint64_t at);

// Microseconds that n characters take on the line.
uint32_t tty_chars_us(const serial_line &t, uint32_t n);
// Microseconds the transmitter is switched on before a frame: 3.5
// characters of 10 bits, whatever the framing.
uint32_t tty_presend_us(const serial_line &t);
// The earliest time a frame may start: 3.5 characters after the last byte.
uint64_t tty_silence_end(const serial_line &t);

// Writes a frame; the count written or -1 (errno set). With direction
// control (modes 1 to 3) it switches the transceiver to sending 3.5
// characters before the frame, and back to receiving once the frame's own
// time has passed and the port has sent it all; the call returns then.
ssize_t tty_write(serial_line &t, const uint8_t *buf, size_t len);

// Closes the port and opens it again; 0 when it is open again.
int tty_reopen(serial_line &t);
// Reopens the port with a growing pause until it works; reopened runs once
// it is open, before that is logged. A terminating signal during a pause
// ends the gateway.
void tty_reinit(serial_line &t, const std::function<void()> &reopened);
