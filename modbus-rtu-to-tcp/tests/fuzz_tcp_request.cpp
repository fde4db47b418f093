// The TCP request path: bytes from a client, read as the engine reads them
// (never beyond what the request may occupy), through the header check, the
// length correction and the RTU frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gateway_engine &e = fuzz_engine();
    if (size < 1)
        return 0;
    size_t chunk = data[0] % 16 + 1;
    data++;
    size--;
    client_conn *c = queue_new_elem(e.queue);
    state_conn_set(*c, conn_state::header, e.cfg);
    state_tty_set(e.line, tty_state::ready, e.tty, e.cfg, 0);
    size_t pos = 0;
    bool open = true;
    while (open && pos < size && c->state != conn_state::tty) {
        size_t room = size_t(c->want_len - c->io_count);
        if (room == 0) {
            conn_close(e, c);  // nothing left to want: the engine closes it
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
        open = conn_request_steps(e, *c, 0);
    }
    if (open && c->state == conn_state::tty) {
        const rtu_exchange &x = e.line.rtu;
        if (x.request_len < 3 || x.request_len > 255 || !modbus_crc_correct(x.txbuf.data(), size_t(x.request_len)))
            abort();
        rtu_exchange est = x;
        modbus_reply_estimate(est);
        if (est.reply_len < 1 || est.reply_len > RTU_BUFSIZE)
            abort();
    }
    if (open)
        conn_close(e, c);
    e.actconn = nullptr;
    return 0;
}
