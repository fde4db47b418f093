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

struct gateway_config;

enum trx_mode { DIR_NONE = 0, DIR_RTS = 1, DIR_FILE_HIGH_TX = 2, DIR_FILE_LOW_TX = 3 };

// Characters of silence that end a Modbus RTU frame, in tenths.
constexpr uint32_t TTY_FRAME_GAP_TENTHS = 35;
// Characters between entering TTY_RQST and the frame going out.
constexpr uint32_t TTY_RQST_GAP_CHARS = 2;

struct serial_line {
    int fd = -1;
    std::string port;
    int speed = 0;
    std::string mode;           // data bits, parity, stop bits ("8N1")
    int bits_per_char = 10;     // on the wire: start, 8, parity, stop bits
    int trxcntl = DIR_NONE;     // direction mode; other values time like 1-3
    std::string trxcntl_file;   // direction file of modes 2 and 3
    struct termios tios {};     // the settings in use
    struct termios savedtios {};  // the settings found at open, put back at close
    uint64_t last_activity = 0;   // monotonic µs of the last byte on the line

    serial_line() = default;
    serial_line(const serial_line &) = delete;
    serial_line &operator=(const serial_line &) = delete;
    ~serial_line();
};

// Monotonic microseconds: every interval of the gateway is measured on it, so
// that a step of the wall clock (NTP at boot) moves no deadline.
uint64_t mono_us();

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
// Waits usec microseconds; a terminating signal ends the wait at once.
void tty_delay(long usec);

// Microseconds that n characters take on the line.
uint32_t tty_chars_us(const serial_line &t, uint32_t n);
// Microseconds the transmitter is switched on before a frame: 3.5
// characters of 10 bits, whatever the framing.
uint32_t tty_presend_us(const serial_line &t);
// The earliest time a frame may start: 3.5 characters after the last byte.
uint64_t tty_silence_end(const serial_line &t);
// Holds the line silent for at least 3.5 characters since its last byte.
void tty_wait_silence(serial_line &t);

// Writes a frame: switches the transceiver to sending and back around it
// (direction modes 1 to 3) with the timing that needs; the count written or
// -1 (errno set).
ssize_t tty_write(serial_line &t, const uint8_t *buf, size_t len);

// Closes the port and opens it again; 0 when it is open again.
int tty_reopen(serial_line &t);
// Reopens the port with a growing pause until it works; reopened runs once
// it is open, before that is logged. A terminating signal during a pause
// ends the gateway.
void tty_reinit(serial_line &t, const std::function<void()> &reopened);
