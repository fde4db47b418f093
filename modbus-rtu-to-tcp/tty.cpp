#include "tty.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cfg.h"
#include "log.h"
#include "sig.h"

namespace {

struct speed_entry {
    int speed;
    speed_t code;
};

const speed_entry speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

int fail_close(serial_line &t)
{
    int e = errno;
    close(t.fd);
    t.fd = -1;
    errno = e;
    return -1;
}

void modem_bit(int fd, unsigned long req)
{
    int bits = TIOCM_RTS;
    ioctl(fd, req, &bits);
}

// The transceiver to sending or back to receiving, by the direction mode.
void switch_direction(const serial_line &t, bool sending)
{
    switch (t.trxcntl) {
    case DIR_RTS:
        modem_bit(t.fd, sending ? TIOCMBIS : TIOCMBIC);
        break;
    case DIR_FILE_HIGH_TX:
        sysfs_gpio_set(t.trxcntl_file.c_str(), sending ? "1" : "0");
        break;
    case DIR_FILE_LOW_TX:
        sysfs_gpio_set(t.trxcntl_file.c_str(), sending ? "0" : "1");
        break;
    default:
        break;
    }
}

ssize_t write_all_once(int fd, const uint8_t *buf, size_t len)
{
    ssize_t n;
    do
        n = write(fd, buf, len);
    while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

serial_line::~serial_line()
{
    tty_close(*this);
}

void tty_init(serial_line &t, const gateway_config &cfg)
{
    t.fd = -1;
    t.port = cfg.ttyport;
    t.speed = cfg.ttyspeed;
    t.mode = cfg.ttymode;
    t.trxcntl = cfg.trxcntl;
    t.trxcntl_file = cfg.trxcntl_file;
    const std::string &m = t.mode;
    // start bit, 8 bits, stop bit; the character size is not counted
    t.bits_per_char = 10;
    if (m.size() > 1 && toupper((unsigned char)m[1]) != 'N')
        t.bits_per_char++;
    if (m.size() > 2 && m[2] == '2')
        t.bits_per_char++;
}

speed_t tty_transpeed(int speed)
{
    for (const auto &s : speeds)
        if (s.speed == speed)
            return s.code;
    logw(0, "tty: unsupported speed: %d", speed);
    exit(255);
}

int tty_open(serial_line &t)
{
    serial_wait_break = 0;
    logw(2, "tty: trying to open %s (speed %d mode %s)", t.port.c_str(), t.speed, t.mode.c_str());
    t.fd = open(t.port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (t.fd < 0)
        return -1;
    speed_t sp = tty_transpeed(t.speed);
    memset(&t.savedtios, 0, sizeof t.savedtios);
    if (tcgetattr(t.fd, &t.savedtios) != 0)
        return fail_close(t);
    t.tios = t.savedtios;
    cfmakeraw(&t.tios);
    t.tios.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    t.tios.c_cflag |= CREAD | CLOCAL;
    const std::string &m = t.mode;
    char size = m.size() > 0 ? m[0] : '\0';
    char parity = m.size() > 1 ? char(toupper((unsigned char)m[1])) : 'N';
    char stop = m.size() > 2 ? m[2] : '1';
    t.tios.c_cflag |= size == '8' ? CS8 : size == '7' ? CS7 : size == '6' ? CS6 : CS5;
    if (parity == 'E')
        t.tios.c_cflag |= PARENB;
    else if (parity == 'O')
        t.tios.c_cflag |= PARENB | PARODD;
    if (stop == '2')
        t.tios.c_cflag |= CSTOPB;
    t.tios.c_cc[VMIN] = 1;
    t.tios.c_cc[VTIME] = 0;
    cfsetispeed(&t.tios, sp);
    cfsetospeed(&t.tios, sp);
    if (tcsetattr(t.fd, TCSANOW, &t.tios) != 0)
        return fail_close(t);
    tcflush(t.fd, TCIOFLUSH);
    tty_clr_rts(t);
    int fl = fcntl(t.fd, F_GETFL);
    if (fl < 0 || fcntl(t.fd, F_SETFL, fl | O_NONBLOCK) < 0)
        return fail_close(t);
    t.last_activity = steady_us();
    return 0;
}

void tty_close(serial_line &t)
{
    if (t.fd < 0)
        return;
    if (isatty(t.fd))
        tcsetattr(t.fd, TCSAFLUSH, &t.savedtios);
    close(t.fd);
    t.fd = -1;
}

void sysfs_gpio_set(const char *path, const char *value)
{
    // Never create or truncate: the name comes from the command line and the
    // file is a GPIO value line. Non-blocking so that a FIFO without a reader
    // cannot stop the engine.
    int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t n = write(fd, value, 1);
        (void)n;
        close(fd);
    }
    logw(9, "tty: sysfs_gpio_set(%s,%s)\n", path, value);
}

void tty_set_rts(const serial_line &t)
{
    switch_direction(t, true);
}

void tty_clr_rts(const serial_line &t)
{
    switch_direction(t, false);
}

void tty_delay_until(uint64_t until, uint32_t spin_us)
{
    // Slept in short pieces: a signal that comes just before a piece begins
    // ends the wait at the end of that piece at the latest.
    constexpr uint64_t PIECE_US = 10000;
    uint64_t now = steady_us();
    while (!serial_wait_break && now + spin_us < until) {
        uint64_t wake = until - spin_us;
        if (wake > now + PIECE_US)
            wake = now + PIECE_US;
        struct timespec ts = {time_t(wake / 1000000u), long(wake % 1000000u) * 1000};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        now = steady_us();
    }
    while (!serial_wait_break && now < until)
        now = steady_us();
}

void tty_delay(long usec)
{
    if (usec > 0)
        tty_delay_until(steady_us() + uint64_t(usec));
}

void tty_note_wake(serial_line &t, uint64_t meant, uint64_t came)
{
    // one eighth of each new sample; a wake-up late by a whole pause (the
    // machine was busy elsewhere) says nothing about the next one
    uint64_t late = came > meant ? came - meant : 0;
    if (late > TTY_SPIN_MAX_US)
        late = TTY_SPIN_MAX_US;
    t.wake_late_us = uint32_t((7 * uint64_t(t.wake_late_us) + late) / 8);
}

uint32_t tty_wake_lead(const serial_line &t)
{
    uint32_t lead = t.wake_late_us + TTY_SPIN_MARGIN_US;
    return lead < TTY_SPIN_MAX_US ? lead : TTY_SPIN_MAX_US;
}

void tty_wait_exact(serial_line &t, uint64_t at)
{
    uint64_t lead = tty_wake_lead(t);
    uint64_t wake = at > lead ? at - lead : 0;
    if (uint64_t(steady_us()) < wake) {
        tty_delay_until(wake);
        tty_note_wake(t, wake, steady_us());
    }
    tty_delay_until(at, UINT32_MAX);  // the rest is spun
}

uint32_t tty_chars_us(const serial_line &t, uint32_t n)
{
    if (t.speed <= 0)
        return 0;
    // 32 bits hold 256 characters of 12 bits at any speed
    return n * uint32_t(t.bits_per_char) * 1000000u / uint32_t(t.speed);
}

uint32_t tty_presend_us(const serial_line &t)
{
    if (t.speed <= 0)
        return 0;
    return TTY_FRAME_GAP_TENTHS * 1000000u / uint32_t(t.speed);
}

uint64_t tty_silence_end(const serial_line &t)
{
    return t.last_activity + tty_chars_us(t, TTY_FRAME_GAP_TENTHS) / 10;
}

ssize_t tty_write(serial_line &t, const uint8_t *buf, size_t len)
{
    bool direction = t.trxcntl != DIR_NONE;
    if (direction) {
        tty_set_rts(t);
        tty_wait_exact(t, steady_us() + tty_presend_us(t));
    }
    ssize_t n = write_all_once(t.fd, buf, len);
    if (direction) {
        // The time of the bytes asked for (even when fewer were written)
        // from the write's return; then the port is asked to have sent
        // them all. Asked only now: a driver that polls for an empty
        // transmitter sleeps in whole ticks, and the bytes should be out.
        tty_wait_exact(t, steady_us() + tty_chars_us(t, uint32_t(len)));
        tcdrain(t.fd);
        tty_clr_rts(t);
        t.last_activity = steady_us();
    } else if (n > 0) {
        // The bytes are still going out for their line time.
        t.last_activity = steady_us() + tty_chars_us(t, uint32_t(n));
    }
    return n;
}

int tty_reopen(serial_line &t)
{
    logw(3, "tty re-opening...");
    // the record keeps what tty_init took from the configuration
    tty_close(t);
    if (tty_open(t) != 0) {
        logw(0, "tty_reopen(): can't open tty device %s (%s)", t.port.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

void tty_reinit(serial_line &t, const std::function<void()> &reopened)
{
    logw(3, "trying to re-open tty...");
    long pause_us = 100000;
    while (tty_reopen(t) != 0) {
        tty_delay(pause_us);
        sig_exec();
        pause_us = pause_us * 2 > 3000000 ? 3000000 : pause_us * 2;
    }
    reopened();
    logw(3, "tty re-opened.");
}
