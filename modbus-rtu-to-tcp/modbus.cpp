#include "modbus.h"

#include <cstring>

#include "log.h"

namespace {

constexpr int PENDING = -1;  // the bytes it depends on have not come yet
constexpr int NOT_FOUND = -2;

uint16_t be16(const uint8_t *p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

int capped(int start, int len)
{
    return start + len > RTU_BUFSIZE ? RTU_BUFSIZE - start : len;
}

// Position of the reply behind any leading garbage: the first place where the
// request's unit is followed by its function code or by its exception code.
// PENDING while the tail may be the start of such a match.
int find_start(const rtu_exchange &x, int n)
{
    uint8_t unit = x.txbuf[RTU_UNIT], fc = x.txbuf[RTU_FC];
    for (int i = 0; i < n; i++) {
        if (x.rxbuf[i] != unit)
            continue;
        if (i + 1 >= n)
            return PENDING;
        uint8_t f = x.rxbuf[i + 1];
        if (f == fc || f == (fc | FC_EXCEPTION))
            return i;
    }
    return NOT_FOUND;
}

// Length of an encapsulated read-device-identification reply, PENDING until
// every object header is in.
int mei_device_id_len(const uint8_t *r, int avail)
{
    // unit, 0x2B, 0x0E, code, conformity, more, next id, object count
    constexpr int OBJECTS = 8;
    if (avail < OBJECTS)
        return PENDING;
    int p = OBJECTS;
    for (int k = 0; k < r[OBJECTS - 1]; k++) {
        if (p + 1 >= avail)
            return p + 1 >= RTU_BUFSIZE ? RTU_BUFSIZE : PENDING;
        p += 2 + r[p + 1];
    }
    return p + RTU_CRC_LEN;
}

// Reply length from what is in so far.
int reply_size(const rtu_exchange &x, int n)
{
    const uint8_t *r = x.rxbuf.data() + x.reply_start;
    int avail = n - x.reply_start;
    uint8_t fc = x.txbuf[RTU_FC];
    if (avail >= 2 && r[RTU_UNIT] == x.txbuf[RTU_UNIT] && r[RTU_FC] == (fc | FC_EXCEPTION))
        return RTU_EXCEPTION_LEN;
    switch (fc) {
    case FC_READ_COILS:
    case FC_READ_DISCRETE_INPUTS:
    case FC_READ_HOLDING_REGISTERS:
    case FC_READ_INPUT_REGISTERS:
    case FC_GET_COMM_EVENT_LOG:
    case FC_REPORT_SERVER_ID:
    case FC_READ_FILE_RECORD:
    case FC_WRITE_FILE_RECORD:
    case FC_READ_WRITE_REGISTERS:
        // unit, code, byte count, the bytes, CRC
        return avail >= 3 ? r[RTU_BYTE_COUNT] + 3 + RTU_CRC_LEN : PENDING;
    case FC_READ_FIFO_QUEUE:
        // unit, code, 16-bit byte count, the bytes, CRC
        return avail >= 4 ? be16(r + RTU_BYTE_COUNT) + 4 + RTU_CRC_LEN : PENDING;
    case FC_ENCAPSULATED:
        if (avail < 3)
            return PENDING;
        return r[2] == MEI_DEVICE_ID ? mei_device_id_len(r, avail) : x.reply_len;
    default:
        return x.reply_len;
    }
}

// Until its length is known a reply may run to the end of the buffer.
void keep_reading(rtu_exchange &x, int n)
{
    if (x.reply_start + x.reply_len <= n)
        x.reply_len = RTU_BUFSIZE - x.reply_start;
}

void hexdump_log(int level, const char *fmt, const uint8_t *buf, int len)
{
    char hex[RTU_BUFSIZE * 4 + 1];
    log_hex(hex, sizeof hex, buf, size_t(len));
    logw(level, fmt, hex);
}

}  // namespace

int modbus_check_header(const uint8_t *buf)
{
    if (buf[MBAP_PROTO] != 0 || buf[MBAP_PROTO + 1] != 0 || buf[MBAP_LEN_HI] != 0)
        return -1;
    if (buf[MBAP_LEN] < 1 || buf[MBAP_LEN] > MBAP_MAX_LEN)
        return -1;
    return 0;
}

int modbus_request_len(const uint8_t *buf)
{
    uint8_t fc = buf[MBAP_FC];
    if (fc >= FC_READ_COILS && fc <= FC_WRITE_SINGLE_REGISTER)
        return 6;  // unit, code, address, quantity or value
    // unit, code, address, quantity, byte count, then the values
    if (fc == FC_WRITE_MULTIPLE_COILS)
        return int(7 + (unsigned(be16(buf + MBAP_QTY)) + 7) / 8);
    if (fc == FC_WRITE_MULTIPLE_REGISTERS)
        return 7 + 2 * buf[MBAP_QTY + 1];  // only the low byte of the quantity counts
    return buf[MBAP_LEN];
}

bool modbus_request_complete(const uint8_t *buf, int io_count)
{
    return io_count >= buf[MBAP_LEN] + MBAP_HEADER;
}

int modbus_tcp_len(const uint8_t *buf)
{
    return be16(buf + MBAP_LEN_HI) + MBAP_HEADER;
}

uint16_t crc16(const uint8_t *buf, size_t len)
{
    uint16_t r = 0xFFFF;
    for (size_t i = 0; i < len; i++)
        r = uint16_t((r >> 8) ^ crc_16_tab[(r ^ buf[i]) & 0xFF]);
    return r;
}

void modbus_crc_write(uint8_t *buf, size_t len)
{
    uint16_t c = crc16(buf, len);
    buf[len] = uint8_t(c & 0xFF);
    buf[len + 1] = uint8_t(c >> 8);
}

bool modbus_crc_correct(const uint8_t *buf, size_t len)
{
    return crc16(buf, len) == 0;
}

void modbus_ex_write(uint8_t *buf, uint8_t code)
{
    buf[MBAP_FC] |= FC_EXCEPTION;
    buf[MBAP_EXCODE] = code;
    buf[MBAP_LEN_HI] = 0;
    buf[MBAP_LEN] = 3;  // unit, code, exception code
}

void modbus_frame_build(rtu_exchange &x, const uint8_t *buf)
{
    int len = buf[MBAP_LEN];
    memcpy(x.txbuf.data(), buf + MBAP_UNIT, size_t(len));
    modbus_crc_write(x.txbuf.data(), size_t(len));
    x.request_len = len + RTU_CRC_LEN;
}

bool modbus_is_broadcast(const rtu_exchange &x)
{
    return x.txbuf[RTU_UNIT] == RTU_BROADCAST;
}

void modbus_reply_reset(rtu_exchange &x)
{
    x.reply_len = RTU_BUFSIZE;
    x.done_count = 0;
    x.reply_start = 0;
    x.located = x.sized = false;
}

void modbus_reply_estimate(rtu_exchange &x)
{
    const uint8_t *f = x.txbuf.data();
    unsigned q = be16(f + RTU_QTY);
    int len;
    switch (f[RTU_FC]) {
    case FC_READ_COILS:
    case FC_READ_DISCRETE_INPUTS:
        len = int(5 + (q + 7) / 8);
        break;
    case FC_READ_HOLDING_REGISTERS:
    case FC_READ_INPUT_REGISTERS:
        len = 5 + 2 * f[RTU_QTY + 1];  // the low byte of the quantity only
        break;
    case FC_READ_EXCEPTION_STATUS:
        len = 5;
        break;
    case FC_GET_COMM_EVENT_COUNTER:
    case FC_WRITE_MULTIPLE_COILS:
    case FC_WRITE_MULTIPLE_REGISTERS:
        len = 8;
        break;
    case FC_READ_WRITE_REGISTERS:
        // the reply carries the registers read
        len = int(5 + 2 * q);
        break;
    default:
        len = x.request_len;  // an echo of the request
        break;
    }
    x.reply_len = len > RTU_BUFSIZE ? RTU_BUFSIZE : len;
    x.reply_est = x.reply_len;
}

void modbus_reply_locate(rtu_exchange &x, int n)
{
    if (n < 3 || x.sized)
        return;
    if (!x.located) {
        // Until the reply's start is seen, everything so far may be noise:
        // keep reading and looking (a start taken before its bytes are in
        // would give a length read from bytes that never arrived).
        int i = find_start(x, n);
        if (i < 0) {
            keep_reading(x, n);
            return;
        }
        x.located = true;
        x.reply_start = i;
        x.reply_len = capped(i, x.reply_len);
        logw(5, "tty: rx offset is %d", i);
    }
    int len = reply_size(x, n);
    if (len == PENDING) {
        keep_reading(x, n);
        return;
    }
    x.sized = true;
    len = capped(x.reply_start, len);
    if (len != x.reply_len) {
        logw(5, "tty: rx len changed from %d to %d", x.reply_len, len);
        x.reply_len = len;
    }
}

int modbus_reply_wanted(const rtu_exchange &x)
{
    return x.reply_start + x.reply_len - x.done_count;
}

int modbus_reply_need(const rtu_exchange &x)
{
    if (x.sized)
        return modbus_reply_wanted(x) > 1 ? modbus_reply_wanted(x) : 1;
    // the start and the length are looked for once three bytes are in
    return x.done_count < 3 ? 3 - x.done_count : 1;
}

bool modbus_reply_complete(const rtu_exchange &x)
{
    return x.sized && x.done_count >= x.reply_start + x.reply_len;
}

bool modbus_reply_judge(rtu_exchange &x, uint8_t *buf)
{
    logw(5, "tty: response read (total %d bytes, offset %d bytes)", x.done_count, x.reply_start);
    int end = x.done_count;
    // Bytes behind a complete reply belong to nothing we asked for.
    if (x.sized && end > x.reply_start + x.reply_len)
        end = x.reply_start + x.reply_len;
    const uint8_t *f = x.rxbuf.data() + x.reply_start;
    int cnt = end - x.reply_start;
    bool ok = false;
    if (cnt >= 4) {
        if (cnt >= RTU_EXCEPTION_LEN && (f[RTU_FC] & FC_EXCEPTION))
            cnt = RTU_EXCEPTION_LEN;
        // A frame from another unit, or for another function, is not the
        // answer to this request however good its CRC.
        uint8_t fc = x.txbuf[RTU_FC];
        ok = modbus_crc_correct(f, size_t(cnt)) && f[RTU_UNIT] == x.txbuf[RTU_UNIT] &&
             (f[RTU_FC] == fc || f[RTU_FC] == (fc | FC_EXCEPTION));
    }
    if (!ok) {
        hexdump_log(5, "tty: response is incorrect: %s", x.rxbuf.data(), x.done_count);
        return false;
    }
    x.done_count = x.reply_start + cnt;
    logw(5, "tty: response is correct");
    hexdump_log(9, "tty: response: %s", x.rxbuf.data(), x.done_count);
    int pdu = cnt - RTU_CRC_LEN;
    memcpy(buf + MBAP_UNIT, f, size_t(pdu));
    buf[MBAP_LEN_HI] = uint8_t(pdu >> 8);
    buf[MBAP_LEN] = uint8_t(pdu & 0xFF);
    return true;
}
