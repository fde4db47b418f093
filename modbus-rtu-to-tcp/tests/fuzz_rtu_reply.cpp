// The RTU reply path: a request frame, then the bytes the line delivers, in
// reads of any size, through location, completion and judgement.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gateway_engine &e = fuzz_engine();
    // request: length byte, then the frame without its CRC
    if (size < 3)
        return 0;
    size_t rlen = data[0] % 20 + 2;
    size_t chunk = data[1] % 32 + 1;
    data += 2;
    size -= 2;
    if (size < rlen)
        return 0;
    uint8_t buf[CONN_BUFSIZE] = {};
    buf[MBAP_LEN] = uint8_t(rlen);
    memcpy(buf + MBAP_UNIT, data, rlen);
    if (buf[MBAP_UNIT] == 0)
        buf[MBAP_UNIT] = 1;  // a broadcast has no reply
    data += rlen;
    size -= rlen;
    rtu_exchange &x = e.line.rtu;
    modbus_frame_build(x, buf);
    state_tty_set(e.line, tty_state::resp, e.tty, e.cfg, 0);
    modbus_reply_estimate(x);
    size_t pos = 0;
    while (pos < size && e.line.state == tty_state::resp) {
        int wanted = modbus_reply_wanted(x);
        if (wanted <= 0)
            break;
        size_t n = chunk < size_t(wanted) ? chunk : size_t(wanted);
        if (n > size - pos)
            n = size - pos;
        memcpy(x.rxbuf.data() + x.done_count, data + pos, n);
        pos += n;
        conn_reply_read(e, int(n), 0);
        if (x.done_count > RTU_BUFSIZE || x.reply_start + x.reply_len > RTU_BUFSIZE || x.reply_len < 0 ||
            modbus_reply_need(x) < 1) {
            fprintf(stderr, "done %d start %d len %d fc %d\n", x.done_count, x.reply_start, x.reply_len,
                    x.txbuf[RTU_FC]);
            abort();
        }
    }
    if (x.done_count > 0 && modbus_reply_judge(x, buf)) {
        int len = (buf[MBAP_LEN_HI] << 8) | buf[MBAP_LEN];
        if (len < 2 || len > 254 || buf[MBAP_UNIT] != x.txbuf[RTU_UNIT])
            abort();
    }
    return 0;
}
