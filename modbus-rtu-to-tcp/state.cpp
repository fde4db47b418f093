/*
 * Applies the entry effects of each client and line state in one place, so counters and timers
 * match the state they belong to. Each client transition restarts the idle count; each line
 * transition stamps the time and cancels a scheduled read. state_timer_out() then tests the
 * deadline that state_tty_set() left behind.
 */
#include "state.h"

#include "cfg.h"
#include "log.h"
#include "tty.h"

const char *state_name(conn_state s)
{
    switch (s) {
    case conn_state::header:
        return "CONN_HEADER";
    case conn_state::rqst_func:
        return "CONN_RQST_FUNC";
    case conn_state::rqst_nval:
        return "CONN_RQST_NVAL";
    case conn_state::rqst_tail:
        return "CONN_RQST_TAIL";
    case conn_state::tty:
        return "CONN_TTY";
    case conn_state::resp:
        return "CONN_RESP";
    }
    return "?";
}

const char *state_name(tty_state s)
{
    switch (s) {
    case tty_state::pause:
        return "TTY_PAUSE";
    case tty_state::ready:
        return "TTY_READY";
    case tty_state::rqst:
        return "TTY_RQST";
    case tty_state::resp:
        return "TTY_RESP";
    case tty_state::proc:
        return "TTY_PROC";
    }
    return "?";
}

bool state_timer_out(const tty_line &l, uint64_t now)
{
    // The subtraction is unsigned, so now must not lie before timer_from, or the wait would seem
    // over at once. A timer of 1000 started at 5000 runs out at 6000.
    return l.timer != 0 && now - l.timer_from >= l.timer;
}

void state_conn_set(client_conn &c, conn_state s, const gateway_config &cfg)
{
    switch (s) {
    case conn_state::header:
        c.io_count = 0;
        c.want_len = MBAP_HEADER;
        break;
    case conn_state::rqst_func:
        c.want_len = c.buf[MBAP_LEN] + MBAP_HEADER;  // as the client declared it
        break;
    case conn_state::resp:
        c.io_count = 0;
        break;
    default:
        break;
    }
    c.state = s;
    c.idle_left = cfg.conntimeout;
    logw(5, "conn[%s]: state now is %s", c.peer_text.c_str(), state_name(s));
}

void state_tty_set(tty_line &l, tty_state s, const serial_line &tty, const gateway_config &cfg, uint64_t now)
{
    l.state = s;
    l.state_since = now;
    l.rx_due = 0;
    if (s != tty_state::proc)
        l.timer_from = now;  // in proc the deadline of resp runs on
    switch (s) {
    case tty_state::pause:
        l.tries_left = 0;
        l.timer = uint32_t(cfg.rqstpause) * 1000u;
        break;
    case tty_state::ready:
        l.tries_left = 0;
        l.timer = 0;
        break;
    case tty_state::rqst:
        l.rtu.done_count = 0;
        l.timer = 0;
        // Zero marks a fresh request, as pause and ready clear the count. With maxtry 3 the first
        // try sets 3 and the first retry 2; entering again at 0 would reload maxtry.
        l.tries_left = l.tries_left == 0 ? cfg.maxtry : l.tries_left - 1;
        l.send_at = now + tty_chars_us(tty, TTY_RQST_GAP_CHARS);
        break;
    case tty_state::resp:
        modbus_reply_reset(l.rtu);
        // The reset leaves request_len alone, so the wire time still covers the frame just
        // written; respwait is in milliseconds, so 100 adds 100000 µs.
        l.timer = tty_chars_us(tty, uint32_t(l.rtu.request_len)) + uint32_t(cfg.respwait) * 1000u;
        break;
    case tty_state::proc:
        break;
    }
    logw(5, "tty: state now is %s", state_name(s));
}
