#include "modbus.h"

#include <cstring>

#include "log.h"

namespace {

constexpr uint16_t crc_entry(unsigned i)
{
    uint16_t r = uint16_t(i);
    for (int k = 0; k < 8; k++)
        r = (r & 1) ? uint16_t((r >> 1) ^ 0xA001) : uint16_t(r >> 1);
    return r;
}

struct crc_table {
    uint16_t v[256];
    constexpr crc_table() : v()
    {
        for (unsigned i = 0; i < 256; i++)
            v[i] = crc_entry(i);
    }
};

constexpr crc_table crc_tab_built;

constexpr int PENDING = -1;

int capped(int start, int len)
{
    return start + len > TTY_BUFSIZE ? TTY_BUFSIZE - start : len;
}

// Position of the reply behind any leading garbage: the first place where the
// request's unit is followed by its function code or by its exception code.
// PENDING while the tail may be the start of such a match, -2 when there is
// none.
int find_start(const serial_line &t, int n)
{
    unsigned char unit = t.txbuf[0], fc = t.txbuf[1];
    for (int i = 0; i < n; i++) {
        if (t.rxbuf[i] != unit)
            continue;
        if (i + 1 >= n)
            return PENDING;
        unsigned char f = t.rxbuf[i + 1];
        if (f == fc || f == (fc | 0x80))
            return i;
    }
    return -2;
}

// Length of an encapsulated read-device-identification reply, PENDING until
// every object header is in.
int mei_device_id_len(const unsigned char *r, int avail)
{
    // unit, 0x2B, 0x0E, code, conformity, more, next id, object count
    if (avail < 8)
        return PENDING;
    int p = 8;
    for (int k = 0; k < r[7]; k++) {
        if (p + 1 >= avail)
            return p + 1 >= TTY_BUFSIZE ? TTY_BUFSIZE : PENDING;
        p += 2 + r[p + 1];
    }
    return p + 2;
}

// Reply length from what is in so far; PENDING while the bytes it depends on
// have not arrived.
int reply_size(const serial_line &t, int n)
{
    int s = t.reply_start;
    const unsigned char *r = t.rxbuf + s;
    int avail = n - s;
    unsigned char fc = t.txbuf[1];
    if (avail >= 2 && r[0] == t.txbuf[0] && r[1] == (fc | 0x80))
        return 5;
    switch (fc) {
    case 1: case 2: case 3: case 4:
    case 12: case 17: case 20: case 21: case 23:
        return avail >= 3 ? r[2] + 5 : PENDING;
    case 24:
        return avail >= 4 ? ((r[2] << 8) | r[3]) + 6 : PENDING;
    case 43:
        if (avail < 3)
            return PENDING;
        return r[2] == 0x0E ? mei_device_id_len(r, avail) : t.reply_len;
    default:
        return t.reply_len;
    }
}

void keep_reading(serial_line &t, int n)
{
    if (t.reply_start + t.reply_len <= n)
        t.reply_len = TTY_BUFSIZE - t.reply_start;
}

void hexdump_log(int level, const char *fmt, const unsigned char *buf, int len)
{
    char hex[TTY_BUFSIZE * 4 + 1];
    log_hex(hex, sizeof hex, buf, size_t(len));
    logw(level, fmt, hex);
}

} // namespace

const uint16_t crc_16_tab[256] = {
#define E(i) crc_tab_built.v[i]
#define R8(i) E(i), E(i + 1), E(i + 2), E(i + 3), E(i + 4), E(i + 5), E(i + 6), E(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
#undef E
};

int modbus_check_header(const unsigned char *buf)
{
    if (buf[2] != 0 || buf[3] != 0 || buf[4] != 0)
        return -1;
    if (buf[5] < 1 || buf[5] > 253)
        return -1;
    return 0;
}

int modbus_request_len(const unsigned char *buf)
{
    unsigned fc = buf[7];
    if (fc >= 1 && fc <= 6)
        return 6;
    if (fc == 15) {
        unsigned q = (unsigned(buf[10]) << 8) | buf[11];
        return int(7 + (q + 7) / 8);
    }
    if (fc == 16)
        return 7 + 2 * buf[11];
    return buf[5];
}

uint16_t crc16(const unsigned char *buf, size_t len)
{
    uint16_t r = 0xFFFF;
    for (size_t i = 0; i < len; i++)
        r = uint16_t((r >> 8) ^ crc_16_tab[(r ^ buf[i]) & 0xFF]);
    return r;
}

void modbus_crc_write(unsigned char *buf, size_t len)
{
    uint16_t c = crc16(buf, len);
    buf[len] = uint8_t(c & 0xFF);
    buf[len + 1] = uint8_t(c >> 8);
}

bool modbus_crc_correct(const unsigned char *buf, size_t len)
{
    return crc16(buf, len) == 0;
}

void modbus_ex_write(unsigned char *buf, int code)
{
    buf[7] |= 0x80;
    buf[8] = uint8_t(code);
    buf[4] = 0;
    buf[5] = 3;
}

void modbus_frame_build(serial_line &t, const unsigned char *buf)
{
    int len = buf[5];
    memcpy(t.txbuf, buf + 6, size_t(len));
    modbus_crc_write(t.txbuf, size_t(len));
    t.request_len = len + 2;
}

void modbus_reply_estimate(serial_line &t)
{
    const unsigned char *f = t.txbuf;
    unsigned q = (unsigned(f[4]) << 8) | f[5];
    int len;
    switch (f[1]) {
    case 1: case 2:
        len = int(5 + (q + 7) / 8);
        break;
    case 3: case 4:
        len = 5 + 2 * f[5];
        break;
    case 7:
        len = 5;
        break;
    case 11: case 15: case 16:
        len = 8;
        break;
    case 23:
        // read-and-write: the reply carries the registers read
        len = int(5 + 2 * q);
        break;
    default:
        len = t.request_len;
        break;
    }
    t.reply_len = len > TTY_BUFSIZE ? TTY_BUFSIZE : len;
    t.reply_est = t.reply_len;
}

void modbus_reply_locate(serial_line &t, int n)
{
    if (n < 3 || t.sized)
        return;
    if (!t.located) {
        // Until the reply's start is seen, everything so far may be noise:
        // keep reading and looking (a start taken before its bytes are in
        // would give a length read from bytes that never arrived).
        int i = find_start(t, n);
        if (i < 0) {
            keep_reading(t, n);
            return;
        }
        t.located = true;
        t.reply_start = i;
        t.reply_len = capped(i, t.reply_len);
        logw(5, "tty: rx offset is %d", i);
    }
    int len = reply_size(t, n);
    if (len == PENDING) {
        keep_reading(t, n);
        return;
    }
    t.sized = true;
    len = capped(t.reply_start, len);
    if (len != t.reply_len) {
        logw(5, "tty: rx len changed from %d to %d", t.reply_len, len);
        t.reply_len = len;
    }
}

bool modbus_reply_complete(const serial_line &t)
{
    return t.sized && t.done_count >= t.reply_start + t.reply_len;
}

bool modbus_reply_judge(serial_line &t, unsigned char *buf)
{
    logw(5, "tty: response read (total %d bytes, offset %d bytes)", t.done_count, t.reply_start);
    int end = t.done_count;
    // Bytes behind a complete reply belong to nothing we asked for.
    if (t.sized && end > t.reply_start + t.reply_len)
        end = t.reply_start + t.reply_len;
    const unsigned char *f = t.rxbuf + t.reply_start;
    int cnt = end - t.reply_start;
    bool ok = false;
    if (cnt >= 4) {
        if (cnt >= 5 && (f[1] & 0x80))
            cnt = 5;
        // A frame from another unit, or for another function, is not the
        // answer to this request however good its CRC.
        ok = modbus_crc_correct(f, size_t(cnt)) && f[0] == t.txbuf[0] &&
             (f[1] == t.txbuf[1] || f[1] == (t.txbuf[1] | 0x80));
    }
    if (!ok) {
        hexdump_log(5, "tty: response is incorrect: %s", t.rxbuf, t.done_count);
        return false;
    }
    t.done_count = t.reply_start + cnt;
    logw(5, "tty: response is correct");
    hexdump_log(9, "tty: response: %s", t.rxbuf, t.done_count);
    int pdu = cnt - 2;
    memcpy(buf + 6, f, size_t(pdu));
    buf[4] = uint8_t(pdu >> 8);
    buf[5] = uint8_t(pdu & 0xFF);
    return true;
}
