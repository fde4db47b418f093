// The RTU reply path: a request frame, then the bytes the line delivers, in
// reads of any size, through location, completion and judgement.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg.h"
#include "conn.h"
#include "modbus.h"
#include "state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        cfg_init();
        cfg.dbglvl = -1;
        return true;
    }();
    (void)once;
    // request: length byte, then the frame without its CRC
    if (size < 3)
        return 0;
    size_t rlen = data[0] % 20 + 2;
    size_t chunk = data[1] % 32 + 1;
    data += 2;
    size -= 2;
    if (size < rlen)
        return 0;
    unsigned char buf[CONN_BUFSIZE] = {};
    buf[5] = uint8_t(rlen);
    memcpy(buf + 6, data, rlen);
    if (buf[6] == 0)
        buf[6] = 1;  // a broadcast has no reply
    data += rlen;
    size -= rlen;
    tty.speed = 0;
    modbus_frame_build(tty, buf);
    tty.state = TTY_RQST;
    state_tty_set(tty, TTY_RESP);
    modbus_reply_estimate(tty);
    size_t pos = 0;
    while (pos < size && tty.state == TTY_RESP) {
        int wanted = conn_reply_wanted();
        if (wanted <= 0)
            break;
        size_t n = chunk < size_t(wanted) ? chunk : size_t(wanted);
        if (n > size - pos)
            n = size - pos;
        memcpy(tty.rxbuf + tty.done_count, data + pos, n);
        pos += n;
        conn_reply_read(int(n));
        if (tty.done_count > TTY_BUFSIZE || tty.reply_start + tty.reply_len > TTY_BUFSIZE || tty.reply_len < 0) {
            fprintf(stderr, "done %d start %d len %d fc %d\n", tty.done_count, tty.reply_start, tty.reply_len, tty.txbuf[1]);
            abort();
        }
    }
    if (tty.done_count > 0 && modbus_reply_judge(tty, buf)) {
        int len = (buf[4] << 8) | buf[5];
        if (len < 2 || len > 254 || buf[6] != tty.txbuf[0])
            abort();
    }
    return 0;
}
