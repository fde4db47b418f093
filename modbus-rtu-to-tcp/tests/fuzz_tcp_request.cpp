// The TCP request path: bytes from a client, read as the engine reads them
// (never beyond what the request may occupy), through the header check, the
// length correction and the RTU frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cfg.h"
#include "conn.h"
#include "modbus.h"
#include "queue.h"
#include "state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool once = [] {
        cfg_init();
        cfg.dbglvl = -1;
        cfg.ttyspeed = 0;  // no busy waits
        queue_init(queue);
        return true;
    }();
    (void)once;
    if (size < 1)
        return 0;
    size_t chunk = data[0] % 16 + 1;
    data++;
    size--;
    client_conn *c = queue_new_elem(queue);
    c->sd = -1;
    state_conn_set(c, CONN_HEADER);
    tty.state = TTY_READY;
    tty.speed = 0;
    size_t pos = 0;
    bool open = true;
    while (open && pos < size && c->state <= CONN_RQST_TAIL) {
        size_t room = size_t(c->want_len - c->io_count);
        if (room == 0) {
            conn_close(c);  // nothing left to want: the engine closes it
            open = false;
            break;
        }
        size_t n = chunk < room ? chunk : room;
        if (n > size - pos)
            n = size - pos;
        memcpy(c->buf + c->io_count, data + pos, n);
        pos += n;
        c->io_count += int(n);
        if (c->io_count > CONN_BUFSIZE)
            abort();
        open = conn_request_steps(c);
    }
    if (open && c->state == CONN_TTY) {
        if (tty.request_len < 3 || tty.request_len > 255 || !modbus_crc_correct(tty.txbuf, size_t(tty.request_len)))
            abort();
        modbus_reply_estimate(tty);
        if (tty.reply_len < 1 || tty.reply_len > TTY_BUFSIZE)
            abort();
    }
    if (open)
        conn_close(c);
    actconn = nullptr;
    return 0;
}
