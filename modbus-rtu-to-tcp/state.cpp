#include "state.h"

#include "cfg.h"
#include "log.h"

namespace {
const char *const conn_names[] = {"CONN_HEADER", "CONN_RQST_FUNC", "CONN_RQST_NVAL",
                                  "CONN_RQST_TAIL", "CONN_TTY", "CONN_RESP"};
const char *const tty_names[] = {"TTY_PAUSE", "TTY_READY", "TTY_RQST", "TTY_RESP", "TTY_PROC"};
} // namespace

void state_conn_set(client_conn *c, int state)
{
    switch (state) {
    case CONN_HEADER:
        c->io_count = 0;
        c->want_len = 6;
        break;
    case CONN_RQST_FUNC:
        c->want_len = c->buf[5] + 6;
        break;
    case CONN_RESP:
        c->io_count = 0;
        break;
    default:
        break;
    }
    c->state = state;
    c->idle_left = cfg.conntimeout;
    logw(5, "conn[%s]: state now is %s", c->peer_text, conn_names[state]);
}

void state_tty_set(serial_line &t, int state)
{
    t.state = state;
    t.state_since = mono_us();
    switch (state) {
    case TTY_PAUSE:
        t.tries_left = 0;
        t.timer = (unsigned long)uint32_t(cfg.rqstpause) * 1000u;
        break;
    case TTY_READY:
        t.tries_left = 0;
        t.timer = 0;
        break;
    case TTY_RQST:
        t.done_count = 0;
        t.timer = 0;
        t.tries_left = t.tries_left == 0 ? cfg.maxtry : t.tries_left - 1;
        break;
    case TTY_RESP:
        t.reply_len = TTY_BUFSIZE;
        t.done_count = 0;
        t.reply_start = 0;
        t.located = t.sized = false;
        t.timer = tty_chars_us(t, unsigned(t.request_len)) + (unsigned long)uint32_t(cfg.respwait) * 1000u;
        break;
    default:
        break;
    }
    logw(5, "tty: state now is %s", tty_names[state]);
    if (state == TTY_RQST)
        tty_delay(long(tty_chars_us(t, 2)));
}

client_conn *state_conn_search(const client_list &q, const client_conn *from, int state)
{
    if (!q.len)
        return nullptr;
    const client_conn *c = from;
    for (int i = 0; i < q.len; i++) {
        c = queue_next_elem(q, c);
        if (c->state == state)
            return const_cast<client_conn *>(c);
    }
    return nullptr;
}
