#include "conn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>
#include <unistd.h>

#include "cfg.h"
#include "log.h"
#include "modbus.h"
#include "sig.h"
#include "sock.h"
#include "state.h"

client_conn *actconn = nullptr;
int server_sd = -1;

namespace {

// The request on the line lost its client: the transaction runs to its end
// and its result goes nowhere, never to the client that follows.
bool line_orphan = false;
unsigned char orphan_buf[CONN_BUFSIZE];
uint64_t idle_sum_us = 0;
uint64_t select_fail_logged = 0;

bool would_block()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

bool line_busy()
{
    return tty.state == TTY_RQST || tty.state == TTY_RESP || tty.state == TTY_PROC;
}

// The client whose request is on the line, if it is still there.
client_conn *line_owner()
{
    return line_busy() && !line_orphan ? actconn : nullptr;
}

unsigned char *reply_buf()
{
    return line_orphan || !actconn ? orphan_buf : actconn->buf;
}

void line_answer(int excode)
{
    client_conn *c = line_orphan ? nullptr : actconn;
    line_orphan = false;
    if (c) {
        if (excode)
            modbus_ex_write(c->buf, excode);
        state_conn_set(c, CONN_RESP);
    }
    state_tty_set(tty, TTY_PAUSE);
}

void line_outcome(bool correct, fd_set *wset)
{
    if (correct) {
        line_answer(0);
        return;
    }
    if (tty.tries_left != 0) {
        logw(5, "tty: attempt to retry request (%u of %u)", unsigned(cfg.maxtry - tty.tries_left + 1),
             unsigned(cfg.maxtry));
        state_tty_set(tty, TTY_RQST);
        if (wset)
            FD_SET(tty.fd, wset);
        return;
    }
    logw(3, "tty: response is incorrect (%d of %d bytes, offset %d), return error", tty.done_count,
         tty.reply_start + tty.reply_len, tty.reply_start);
    line_answer(MODBUS_EX_SERVER_FAILURE);
}

void line_timer(uint64_t elapsed, bool readable, fd_set *wset)
{
    if (!tty.timer)
        return;
    if (elapsed < tty.timer) {
        tty.timer -= elapsed;
        return;
    }
    switch (tty.state) {
    case TTY_PAUSE: {
        client_conn *c = state_conn_search(queue, actconn, CONN_TTY);
        if (c)
            conn_tty_start(tty, c);
        else
            state_tty_set(tty, TTY_READY);
        break;
    }
    case TTY_RESP:
    case TTY_PROC:
        if (readable) {
            // A reply still arriving at the deadline gets one and a half
            // characters for each further byte, not a whole new deadline.
            tty.timer = tty_chars_us(tty, 15) / 10 + 1;
            break;
        }
        if (tty.done_count > 0) {
            line_outcome(modbus_reply_judge(tty, reply_buf()), wset);
            break;
        }
        logw(5, "tty: response timeout");
        if (tty.tries_left != 0) {
            line_outcome(false, wset);
            break;
        }
        line_answer(MODBUS_EX_GW_TARGET);
        break;
    default:
        break;
    }
}

void idle_timeouts(uint64_t elapsed)
{
    if (!cfg.conntimeout)
        return;
    idle_sum_us += elapsed;
    int secs = int(idle_sum_us / 1000000u);
    if (!secs)
        return;
    idle_sum_us %= 1000000u;
    for (client_conn *c = queue.beg; c;) {
        client_conn *next = c->next;
        c->idle_left -= secs;
        if (c->idle_left > 0) {
            c = next;
            continue;
        }
        if (c->state != CONN_TTY) {
            logw(2, "conn[%s]: timeout, closing connection", c->peer_text);
            conn_close(c);
        } else if (c != line_owner()) {
            // Only queued: its request is answered, the line is not touched.
            logw(3, "conn[%s]: request waited too long for the line, return error", c->peer_text);
            modbus_ex_write(c->buf, MODBUS_EX_GW_TARGET);
            state_conn_set(c, CONN_RESP);
        } else if (tty.state == TTY_RQST &&
                   mono_us() - tty.state_since >= uint64_t(cfg.conntimeout) * 1000000u) {
            // The line has not taken the request for a whole idle time-out:
            // it is stuck.
            logw(0, "conn[%s]: state CONN_TTY deadlock.", c->peer_text);
            tty_reinit();
            conn_close(c);
        } else {
            // The line's own deadline will answer this one.
            c->idle_left = cfg.conntimeout;
        }
        c = next;
    }
}

// After a read error the line is reopened; returns true for a read of 0.
bool line_read_failed(ssize_t n)
{
    logw(0, "tty: error in read() (%s)", n == 0 ? "port closed" : strerror(errno));
    tty_reinit();
    return n == 0;
}

// Line input and output; returns true when the last read or write gave 0.
bool line_io(fd_set *rset, fd_set *wset)
{
    bool zero = false;
    if (tty.fd >= 0 && tty.state == TTY_RQST && FD_ISSET(tty.fd, wset)) {
        tty_wait_silence(tty);
        if (tty.done_count == 0)
            tcflush(tty.fd, TCIOFLUSH);
        ssize_t n = conn_write(tty.fd, tty.txbuf + tty.done_count, size_t(tty.request_len - tty.done_count), true);
        if (n < 1 && !(n < 0 && would_block())) {
            logw(0, "tty: error in write() (%s)", n == 0 ? "nothing written" : strerror(errno));
            tty_reinit();
            zero = n == 0;
        } else if (n > 0) {
            logw(7, "tty: written %d bytes", int(n));
            tty.done_count += int(n);
            if (tty.done_count >= tty.request_len) {
                logw(7, "tty: request written (total %d bytes)", tty.done_count);
                if (tty.txbuf[0] == 0) {
                    client_conn *c = line_orphan ? nullptr : actconn;
                    logw(5, "conn[%s]: broadcast request sent", c ? c->peer_text : "");
                    line_orphan = false;
                    if (c)
                        state_conn_set(c, CONN_HEADER);
                    state_tty_set(tty, TTY_PAUSE);
                } else {
                    state_tty_set(tty, TTY_RESP);
                    modbus_reply_estimate(tty);
                    tty.timer += tty_chars_us(tty, unsigned(tty.reply_len));
                    logw(5, "tty: estimated %d bytes, waiting %lu usec", tty.reply_len, tty.timer);
                }
            }
        }
    }
    if (tty.fd >= 0 && FD_ISSET(tty.fd, rset)) {
        if (tty.state == TTY_RESP) {
            int wanted = conn_reply_wanted();
            if (wanted <= 0) {
                tcflush(tty.fd, TCIFLUSH);
                state_tty_set(tty, TTY_PAUSE);
                return zero;
            }
            ssize_t n = conn_read(tty.fd, tty.rxbuf + tty.done_count, size_t(wanted));
            if (n > 0) {
                tty.last_activity = mono_us();
                conn_reply_read(int(n));
            } else if (!(n < 0 && would_block())) {
                zero = line_read_failed(n);
            }
        } else {
            unsigned char drop[TTY_BUFSIZE];
            ssize_t n = conn_read(tty.fd, drop, sizeof drop);
            if (n > 0) {
                tty.last_activity = mono_us();
                logw(7, "tty: dropped %d bytes", int(n));
            } else if (!(n < 0 && would_block())) {
                zero = line_read_failed(n);
            }
        }
    }
    if (tty.state == TTY_PROC)
        line_outcome(modbus_reply_judge(tty, reply_buf()), nullptr);
    return zero;
}

void request_log(const client_conn *c)
{
    char hex[CONN_BUFSIZE * 4 + 1];
    log_hex(hex, sizeof hex, c->buf + 6, size_t(c->io_count - 6));
    logw(5, "conn[%s]: request: %s", c->peer_text, hex);
}

} // namespace

bool conn_request_steps(client_conn *c)
{
    if (c->state == CONN_HEADER && c->io_count >= 6) {
        if (modbus_check_header(c->buf) != 0) {
            conn_close(c);
            return false;
        }
        state_conn_set(c, CONN_RQST_FUNC);
    }
    if (c->state == CONN_RQST_FUNC && c->io_count >= 8) {
        int fc = c->buf[7];
        logw(7, "conn[%s]: read request fc %d", c->peer_text, fc);
        if (fc >= 1 && fc <= 6) {
            conn_fix_request_header_len(c, modbus_request_len(c->buf));
            state_conn_set(c, CONN_RQST_TAIL);
        } else if (fc == 15 || fc == 16) {
            state_conn_set(c, CONN_RQST_NVAL);
        } else {
            state_conn_set(c, CONN_RQST_TAIL);
        }
    }
    if (c->state == CONN_RQST_NVAL && c->io_count >= 12) {
        int len = modbus_request_len(c->buf);
        if (len < 1 || len > 254) {
            conn_close(c);
            return false;
        }
        conn_fix_request_header_len(c, len);
        state_conn_set(c, CONN_RQST_TAIL);
    }
    if (c->state == CONN_RQST_TAIL && c->io_count >= c->buf[5] + 6) {
        request_log(c);
        state_conn_set(c, CONN_TTY);
        if (tty.state == TTY_READY)
            conn_tty_start(tty, c);
    }
    return true;
}

namespace {

void clients_phase(fd_set *rset, fd_set *wset)
{
    for (client_conn *c = queue.beg; c;) {
        client_conn *next = c->next;
        if (c->state <= CONN_RQST_TAIL && FD_ISSET(c->sd, rset)) {
            ssize_t n = conn_read(c->sd, c->buf + c->io_count, size_t(c->want_len - c->io_count));
            if (n < 0 && would_block()) {
                c = next;
                continue;
            }
            if (n < 1) {
                conn_close(c);
                c = next;
                continue;
            }
            c->io_count += int(n);
            conn_request_steps(c);
        } else if (c->state == CONN_RESP && FD_ISSET(c->sd, wset)) {
            int total = ((c->buf[4] << 8) | c->buf[5]) + 6;
            ssize_t n = conn_write(c->sd, c->buf + c->io_count, size_t(total - c->io_count), false);
            if (n < 0 && would_block()) {
                c = next;
                continue;
            }
            if (n < 1) {
                conn_close(c);
                c = next;
                continue;
            }
            c->io_count += int(n);
            if (c->io_count >= total)
                state_conn_set(c, CONN_HEADER);
        }
        c = next;
    }
}

void select_failed()
{
    // Logged at most once a second: a persistent failure must not flood the log.
    uint64_t now = mono_us();
    if (now - select_fail_logged >= 1000000u || select_fail_logged == 0) {
        logw(0, "conn_loop(): error in select() (%s)", strerror(errno));
        select_fail_logged = now;
    }
}

} // namespace

int conn_reply_wanted()
{
    return tty.reply_start + tty.reply_len - tty.done_count;
}

void conn_reply_read(int n)
{
    logw(7, "tty: read %d bytes", n);
    tty.done_count += n;
    int before = tty.reply_start + tty.reply_len;
    modbus_reply_locate(tty, tty.done_count);
    // A reply longer than the estimate keeps the time its extra bytes take.
    int after = tty.reply_start + tty.reply_len;
    int base = before > tty.reply_est ? before : tty.reply_est;
    if (tty.sized && after > base)
        tty.timer += tty_chars_us(tty, unsigned(after - base));
    logw(5, "tty: read %d bytes of %d, offset %d", tty.done_count, tty.reply_start + tty.reply_len,
         tty.reply_start);
    if (modbus_reply_complete(tty))
        state_tty_set(tty, TTY_PROC);
}

ssize_t conn_read(int fd, void *buf, size_t len)
{
    ssize_t n;
    do
        n = read(fd, buf, len);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t conn_write(int fd, const void *buf, size_t len, bool istty)
{
    if (istty && cfg.trxcntl != 0) {
        tty_set_rts(fd);
        tty_delay(35000000L / tty.speed);
    }
    ssize_t n;
    do
        n = write(fd, buf, len);
    while (n < 0 && errno == EINTR);
    if (istty) {
        if (cfg.trxcntl != 0) {
            tty_delay(long(tty_chars_us(tty, uint32_t(len))));
            tty_clr_rts(fd);
            tty.last_activity = mono_us();
        } else if (n > 0) {
            // The bytes are still going out for their line time.
            tty.last_activity = mono_us() + tty_chars_us(tty, uint32_t(n));
        }
    }
    return n;
}

void conn_fix_request_header_len(client_conn *c, int len)
{
    if (c->buf[5] != len) {
        logw(5, "conn[%s]: request data len changed from %d to %d", c->peer_text, c->buf[5], len);
        c->buf[5] = uint8_t(len);
    }
}

void conn_tty_start(serial_line &t, client_conn *c)
{
    modbus_frame_build(t, c->buf);
    actconn = c;
    line_orphan = false;
    state_tty_set(t, TTY_RQST);
}

int conn_init()
{
    tty_init(tty);
    if (tty_open(tty) != 0) {
        logw(0, "conn_init(): can't open tty device %s (%s)", cfg.ttyport.c_str(), strerror(errno));
        return -1;
    }
    state_tty_set(tty, TTY_PAUSE);
    errno = 0;
    server_sd = sock_create_server(cfg.serveraddr.c_str(), uint16_t(cfg.serverport & 0xFFFF), true);
    if (server_sd < 0) {
        logw(0, "conn_init(): can't create listen socket (%s)", errno ? strerror(errno) : "failed");
        return -1;
    }
    queue_init(queue);
    return 0;
}

void conn_open()
{
    struct sockaddr_storage addr;
    socklen_t alen;
    errno = 0;
    int sd = sock_accept(server_sd, &addr, &alen, true);
    if (sd < 0) {
        if (!would_block())
            logw(0, "conn_open(): error in accept() (%s)", strerror(errno));
        return;
    }
    char peer[46];
    sock_addr(&addr, peer, sizeof peer);
    logw(2, "conn_open(): accepting connection from %s", peer);
    if (sd >= FD_SETSIZE) {
        logw(1, "conn_open(): FD_SETSIZE limit reached, connection from %s will be dropped", peer);
        close(sd);
        return;
    }
    if (queue.len >= cfg.maxconn) {
        logw(1, "conn_open(): number of connections limit reached, connection from %s will be dropped", peer);
        close(sd);
        return;
    }
    client_conn *c = queue_new_elem(queue);
    if (!c) {
        close(sd);
        exit(ENOMEM);
    }
    c->sd = sd;
    memcpy(c->peer_text, peer, sizeof peer);
    state_conn_set(c, CONN_HEADER);
}

client_conn *conn_close(client_conn *c)
{
    logw(2, "conn_close(): closing connection from %s", c->peer_text);
    close(c->sd);
    client_conn *follower = c->next ? c->next : (queue.beg != c ? queue.beg : nullptr);
    if (c == actconn) {
        if (line_busy())
            line_orphan = true;
        actconn = follower;
    }
    queue_delete_elem(queue, c);
    return follower;
}

void conn_loop()
{
    for (;;) {
        sig_exec();
        fd_set rset, wset;
        FD_ZERO(&rset);
        FD_ZERO(&wset);
        FD_SET(server_sd, &rset);
        int max_sd = server_sd;
        int min_idle = cfg.conntimeout;
        for (client_conn *c = queue.beg; c; c = c->next) {
            if (c->state <= CONN_RQST_TAIL)
                FD_SET(c->sd, &rset);
            else if (c->state == CONN_RESP)
                FD_SET(c->sd, &wset);
            if (c->sd > max_sd)
                max_sd = c->sd;
            if (c->idle_left < min_idle)
                min_idle = c->idle_left;
        }
        if (tty.fd >= 0) {
            FD_SET(tty.fd, &rset);
            if (tty.state == TTY_RQST)
                FD_SET(tty.fd, &wset);
            if (tty.fd > max_sd)
                max_sd = tty.fd;
        }
        struct timeval tv;
        if (tty.timer) {
            tv.tv_sec = long(tty.timer / 1000000u);
            tv.tv_usec = long(tty.timer % 1000000u);
        } else if (cfg.conntimeout) {
            tv.tv_sec = min_idle > 0 ? min_idle : 0;
            tv.tv_usec = 0;
        } else {
            tv.tv_sec = 10;
            tv.tv_usec = 0;
        }
        logw(7, "conn_loop(): select(): max_sd = %d, t_out = %06lu:%06lu ", max_sd, (unsigned long)tv.tv_sec,
             (unsigned long)tv.tv_usec);
        uint64_t t0 = mono_us();
        int rc = select(max_sd + 1, &rset, &wset, nullptr, &tv);
        uint64_t elapsed = mono_us() - t0;
        logw(7, "conn_loop(): select() returns %d ", rc);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            // Nothing is known to be ready after a failed wait.
            select_failed();
            FD_ZERO(&rset);
            FD_ZERO(&wset);
            rc = 0;
        }
        line_timer(elapsed, tty.fd >= 0 && FD_ISSET(tty.fd, &rset), &wset);
        idle_timeouts(elapsed);
        if (FD_ISSET(server_sd, &rset))
            conn_open();
        bool zero = line_io(&rset, &wset);
        if (rc == 0 || zero)
            continue;
        clients_phase(&rset, &wset);
    }
}
