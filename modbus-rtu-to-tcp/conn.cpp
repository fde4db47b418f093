#include "conn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/prctl.h>
#include <unistd.h>

#include "log.h"
#include "modbus.h"
#include "sig.h"

namespace {

// Longest select wait when no timer runs and no idle time-out is set.
constexpr long IDLE_WAIT_S = 10;
// Fewest reply bytes still needed that are waited for with a timer; fewer
// are read as they come (a timed wake-up costs more than a byte's).
constexpr int RX_BATCH_MIN = 3;

bool would_block()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

void set_line(gateway_engine &e, tty_state s, uint64_t now)
{
    state_tty_set(e.line, s, e.tty, e.cfg, now);
}

void set_conn(gateway_engine &e, client_conn &c, conn_state s)
{
    state_conn_set(c, s, e.cfg);
}

bool line_busy(const gateway_engine &e)
{
    tty_state s = e.line.state;
    return s == tty_state::rqst || s == tty_state::resp || s == tty_state::proc;
}

// The client whose request is on the line, if it is still there.
client_conn *line_owner(const gateway_engine &e)
{
    return line_busy(e) && !e.line_orphan ? e.actconn : nullptr;
}

uint8_t *reply_buf(gateway_engine &e)
{
    return e.line_orphan || !e.actconn ? e.orphan_buf : e.actconn->buf;
}

void line_reopen(gateway_engine &e)
{
    tty_reinit(e.tty, [&e] { set_line(e, tty_state::pause, steady_us()); });
}

// The transaction is over: its client gets the reply (or the exception) and
// the line pauses.
void line_answer(gateway_engine &e, uint8_t excode, uint64_t now)
{
    client_conn *c = e.line_orphan ? nullptr : e.actconn;
    e.line_orphan = false;
    if (c) {
        if (excode)
            modbus_ex_write(c->buf, excode);
        set_conn(e, *c, conn_state::resp);
    }
    set_line(e, tty_state::pause, now);
}

void line_outcome(gateway_engine &e, bool correct, uint64_t now)
{
    if (correct) {
        line_answer(e, 0, now);
        return;
    }
    if (e.line.tries_left != 0) {
        logw(5, "tty: attempt to retry request (%u of %u)", unsigned(e.cfg.maxtry - e.line.tries_left + 1),
             unsigned(e.cfg.maxtry));
        set_line(e, tty_state::rqst, now);
        return;
    }
    const rtu_exchange &x = e.line.rtu;
    logw(3, "tty: response is incorrect (%d of %d bytes, offset %d), return error", x.done_count,
         x.reply_start + x.reply_len, x.reply_start);
    line_answer(e, MODBUS_EX_SERVER_FAILURE, now);
}

// After a read error the line is reopened; returns true for a read of 0.
bool line_read_failed(gateway_engine &e, ssize_t n)
{
    logw(0, "tty: error in read() (%s)", n == 0 ? "port closed" : strerror(errno));
    line_reopen(e);
    return n == 0;
}

// The whole frame is out: a broadcast ends here, any other request waits
// for its reply.
void request_written(gateway_engine &e, uint64_t now)
{
    rtu_exchange &x = e.line.rtu;
    logw(7, "tty: request written (total %d bytes)", x.done_count);
    if (modbus_is_broadcast(x)) {
        client_conn *c = e.line_orphan ? nullptr : e.actconn;
        logw(5, "conn[%s]: broadcast request sent", c ? c->peer_text.c_str() : "");
        e.line_orphan = false;
        if (c)
            set_conn(e, *c, conn_state::header);
        set_line(e, tty_state::pause, now);
        return;
    }
    set_line(e, tty_state::resp, now);
    modbus_reply_estimate(x);
    // the deadline also covers the time the reply itself takes on the wire
    e.line.timer += tty_chars_us(e.tty, uint32_t(x.reply_len));
    logw(5, "tty: estimated %d bytes, waiting %lu usec", x.reply_len, (unsigned long)e.line.timer);
}

bool line_write(gateway_engine &e)
{
    rtu_exchange &x = e.line.rtu;
    if (x.done_count == 0)
        tcflush(e.tty.fd, TCIOFLUSH);
    ssize_t n = tty_write(e.tty, x.txbuf.data() + x.done_count, size_t(x.request_len - x.done_count));
    if (n < 0 && would_block())
        return false;
    if (n < 1) {
        logw(0, "tty: error in write() (%s)", n == 0 ? "nothing written" : strerror(errno));
        line_reopen(e);
        return n == 0;
    }
    logw(7, "tty: written %d bytes", int(n));
    x.done_count += int(n);
    if (x.done_count >= x.request_len)
        request_written(e, steady_us());
    return false;
}

// Reads what the line delivered. Nothing when that went well; after a
// failed read (the line is then reopened), whether it read 0.
std::optional<bool> line_read(gateway_engine &e, uint64_t now)
{
    rtu_exchange &x = e.line.rtu;
    ssize_t n;
    if (e.line.state == tty_state::resp) {
        e.line.rx_due = 0;  // read now; the next time follows from what came
        int wanted = modbus_reply_wanted(x);
        if (wanted <= 0) {
            // the buffer is full and holds no reply
            tcflush(e.tty.fd, TCIFLUSH);
            set_line(e, tty_state::pause, now);
            return std::nullopt;
        }
        n = conn_read(e.tty.fd, x.rxbuf.data() + x.done_count, size_t(wanted));
        if (n > 0) {
            e.tty.last_activity = now;
            conn_reply_read(e, int(n), now);
        }
    } else {
        uint8_t drop[RTU_BUFSIZE];
        n = conn_read(e.tty.fd, drop, sizeof drop);
        if (n > 0) {
            e.tty.last_activity = now;
            logw(7, "tty: dropped %d bytes", int(n));
        }
    }
    if (n > 0 || (n < 0 && would_block()))
        return std::nullopt;
    return line_read_failed(e, n);
}

void request_log(const client_conn &c)
{
    char hex[CONN_BUFSIZE * 4 + 1];
    log_hex(hex, sizeof hex, c.buf + MBAP_UNIT, size_t(c.io_count - MBAP_UNIT));
    logw(5, "conn[%s]: request: %s", c.peer_text.c_str(), hex);
}

// Counts what a read or write on a client's socket moved: true when it
// moved bytes; an end or a failure closes the client.
bool client_moved(gateway_engine &e, client_conn &c, ssize_t n)
{
    if (n < 0 && would_block())
        return false;
    if (n < 1) {
        conn_close(e, &c);
        return false;
    }
    c.io_count += int(n);
    return true;
}

void client_read(gateway_engine &e, client_conn &c, uint64_t now)
{
    if (client_moved(e, c, conn_read(c.sd.get(), c.buf + c.io_count, size_t(c.want_len - c.io_count))))
        conn_request_steps(e, c, now);
}

void client_write(gateway_engine &e, client_conn &c)
{
    int total = modbus_tcp_len(c.buf);
    if (client_moved(e, c, conn_write(c.sd.get(), c.buf + c.io_count, size_t(total - c.io_count))) &&
        c.io_count >= total)
        set_conn(e, c, conn_state::header);
}

bool reading(conn_state s)
{
    return s == conn_state::header || s == conn_state::rqst_func || s == conn_state::rqst_nval ||
           s == conn_state::rqst_tail;
}

// Walks the clients once, from the first, as many as there are now.
void clients_phase(gateway_engine &e, const fd_set &rset, const fd_set &wset, uint64_t now)
{
    for (auto it = e.queue.begin(); it != e.queue.end();) {
        client_conn &c = *it++;  // c may be closed below
        if (reading(c.state) && FD_ISSET(c.sd.get(), &rset))
            client_read(e, c, now);
        else if (c.state == conn_state::resp && FD_ISSET(c.sd.get(), &wset))
            client_write(e, c);
    }
}

void select_failed(gateway_engine &e, uint64_t now)
{
    // Logged at most once a second: a persistent failure must not flood the log.
    if (e.select_fail_logged == 0 || now - e.select_fail_logged >= 1000000u) {
        logw(0, "conn_loop(): error in select() (%s)", strerror(errno));
        e.select_fail_logged = now;
    }
}

// The sets and the wait of the next select.
int build_sets(gateway_engine &e, fd_set &rset, fd_set &wset, line_watch &watch, uint64_t wake, struct timeval &tv,
               uint64_t now)
{
    FD_ZERO(&rset);
    FD_ZERO(&wset);
    FD_SET(e.server_sd.get(), &rset);
    int max_sd = e.server_sd.get();
    int min_idle = e.cfg.conntimeout;
    for (const client_conn &c : e.queue) {
        if (reading(c.state))
            FD_SET(c.sd.get(), &rset);
        else if (c.state == conn_state::resp)
            FD_SET(c.sd.get(), &wset);
        if (c.sd.get() > max_sd)
            max_sd = c.sd.get();
        if (c.idle_left < min_idle)
            min_idle = c.idle_left;
    }
    watch = conn_line_watch(e, now);
    if (watch.read)
        FD_SET(e.tty.fd, &rset);
    if (watch.write)
        FD_SET(e.tty.fd, &wset);
    if (e.tty.fd > max_sd)
        max_sd = e.tty.fd;
    if (wake) {
        uint64_t wait = wake > now ? wake - now : 0;
        tv.tv_sec = long(wait / 1000000u);
        tv.tv_usec = long(wait % 1000000u);
    } else if (e.cfg.conntimeout) {
        tv.tv_sec = min_idle > 0 ? min_idle : 0;
        tv.tv_usec = 0;
    } else {
        tv.tv_sec = IDLE_WAIT_S;
        tv.tv_usec = 0;
    }
    return max_sd;
}

}  // namespace

bool conn_request_steps(gateway_engine &e, client_conn &c, uint64_t now)
{
    if (c.state == conn_state::header && c.io_count >= MBAP_HEADER) {
        if (modbus_check_header(c.buf) != 0) {
            conn_close(e, &c);
            return false;
        }
        set_conn(e, c, conn_state::rqst_func);
    }
    if (c.state == conn_state::rqst_func && c.io_count >= MBAP_FC + 1) {
        uint8_t fc = c.buf[MBAP_FC];
        logw(7, "conn[%s]: read request fc %d", c.peer_text.c_str(), fc);
        if (fc >= FC_READ_COILS && fc <= FC_WRITE_SINGLE_REGISTER) {
            conn_fix_request_header_len(c, modbus_request_len(c.buf));
            set_conn(e, c, conn_state::rqst_tail);
        } else if (fc == FC_WRITE_MULTIPLE_COILS || fc == FC_WRITE_MULTIPLE_REGISTERS) {
            set_conn(e, c, conn_state::rqst_nval);
        } else {
            set_conn(e, c, conn_state::rqst_tail);
        }
    }
    if (c.state == conn_state::rqst_nval && c.io_count >= MBAP_QTY + 2) {
        int len = modbus_request_len(c.buf);
        // its frame must fit the line's buffer with the CRC
        if (len < 1 || len > RTU_BUFSIZE - RTU_CRC_LEN) {
            conn_close(e, &c);
            return false;
        }
        conn_fix_request_header_len(c, len);
        set_conn(e, c, conn_state::rqst_tail);
    }
    if (c.state == conn_state::rqst_tail && modbus_request_complete(c.buf, c.io_count)) {
        request_log(c);
        set_conn(e, c, conn_state::tty);
        if (e.line.state == tty_state::ready)
            conn_tty_start(e, c, now);
    }
    return true;
}

uint64_t conn_send_time(const gateway_engine &e)
{
    uint64_t silence = tty_silence_end(e.tty);
    return silence > e.line.send_at ? silence : e.line.send_at;
}

line_watch conn_line_watch(const gateway_engine &e, uint64_t now)
{
    line_watch w;
    if (e.tty.fd < 0)
        return w;
    // while a reply's bytes are on their way the line is read at their time
    w.read = !(e.line.state == tty_state::resp && e.line.rx_due > now);
    w.write = e.line.state == tty_state::rqst && conn_send_time(e) <= now;
    return w;
}

line_time conn_line_time(const gateway_engine &e)
{
    line_time t;
    auto until = [&t](uint64_t at, bool exact) {
        if (t.at == 0 || at < t.at)
            t = {at, exact};
    };
    if (e.line.timer)
        until(e.line.timer_from + e.line.timer, false);
    if (e.tty.fd >= 0 && e.line.state == tty_state::rqst)
        until(conn_send_time(e), true);
    if (e.line.state == tty_state::resp && e.line.rx_due)
        until(e.line.rx_due, false);
    return t;
}

bool conn_line_readable(const gateway_engine &e, const fd_set &rset, line_watch watch, uint64_t now)
{
    if (e.tty.fd < 0)
        return false;
    if (watch.read)
        return FD_ISSET(e.tty.fd, &rset);
    return e.line.state == tty_state::resp && e.line.rx_due && e.line.rx_due <= now;
}

bool conn_line_writable(const gateway_engine &e, const fd_set &wset, line_watch watch, uint64_t now)
{
    if (e.tty.fd < 0 || e.line.state != tty_state::rqst || conn_send_time(e) > now)
        return false;
    return !watch.write || FD_ISSET(e.tty.fd, &wset);
}

void conn_line_timer(gateway_engine &e, uint64_t now, bool readable)
{
    if (!state_timer_out(e.line, now))
        return;
    switch (e.line.state) {
    case tty_state::pause:
        if (client_conn *c = state_conn_search(e.queue, e.actconn, conn_state::tty))
            conn_tty_start(e, *c, now);
        else
            set_line(e, tty_state::ready, now);
        break;
    case tty_state::resp:
    case tty_state::proc:
        if (readable) {
            // A reply still arriving at the deadline gets one and a half
            // characters for each further byte, not a whole new deadline.
            e.line.timer = tty_chars_us(e.tty, 15) / 10 + 1;
            e.line.timer_from = now;
            break;
        }
        if (e.line.rtu.done_count > 0) {
            line_outcome(e, modbus_reply_judge(e.line.rtu, reply_buf(e)), now);
            break;
        }
        logw(5, "tty: response timeout");
        if (e.line.tries_left != 0)
            line_outcome(e, false, now);
        else
            line_answer(e, MODBUS_EX_GW_TARGET, now);
        break;
    default:
        break;
    }
}

void conn_idle_timeouts(gateway_engine &e, uint64_t elapsed, uint64_t now)
{
    if (!e.cfg.conntimeout)
        return;
    e.idle_sum_us += elapsed;
    int secs = int(e.idle_sum_us / 1000000u);
    if (!secs)
        return;
    e.idle_sum_us %= 1000000u;
    for (auto it = e.queue.begin(); it != e.queue.end();) {
        client_conn &c = *it++;  // c may be closed below
        c.idle_left -= secs;
        if (c.idle_left > 0)
            continue;
        if (c.state != conn_state::tty) {
            logw(2, "conn[%s]: timeout, closing connection", c.peer_text.c_str());
            conn_close(e, &c);
        } else if (&c != line_owner(e)) {
            // Only queued: its request is answered, the line is not touched.
            logw(3, "conn[%s]: request waited too long for the line, return error", c.peer_text.c_str());
            modbus_ex_write(c.buf, MODBUS_EX_GW_TARGET);
            set_conn(e, c, conn_state::resp);
        } else if (e.line.state == tty_state::rqst &&
                   now - e.line.state_since >= uint64_t(e.cfg.conntimeout) * 1000000u) {
            // The line has not taken the request for a whole idle time-out:
            // it is stuck.
            logw(0, "conn[%s]: state CONN_TTY deadlock.", c.peer_text.c_str());
            line_reopen(e);
            conn_close(e, &c);
        } else {
            // The line's own deadline will answer this one.
            c.idle_left = e.cfg.conntimeout;
        }
    }
}

bool conn_line_io(gateway_engine &e, const fd_set &rset, const fd_set &wset, line_watch watch, uint64_t now)
{
    bool zero = false;
    if (conn_line_writable(e, wset, watch, now))
        zero = line_write(e);
    // read by the state the write left the line in
    if (conn_line_readable(e, rset, watch, now)) {
        if (std::optional<bool> failed = line_read(e, now))
            zero = *failed;
    }
    if (e.line.state == tty_state::proc)
        line_outcome(e, modbus_reply_judge(e.line.rtu, reply_buf(e)), now);
    return zero;
}

void conn_reply_read(gateway_engine &e, int n, uint64_t now)
{
    rtu_exchange &x = e.line.rtu;
    logw(7, "tty: read %d bytes", n);
    x.done_count += n;
    int before = x.reply_start + x.reply_len;
    modbus_reply_locate(x, x.done_count);
    // A reply longer than the estimate keeps the time its extra bytes take.
    int after = x.reply_start + x.reply_len;
    int base = before > x.reply_est ? before : x.reply_est;
    if (x.sized && after > base)
        e.line.timer += tty_chars_us(e.tty, uint32_t(after - base));
    logw(5, "tty: read %d bytes of %d, offset %d", x.done_count, x.reply_start + x.reply_len, x.reply_start);
    if (modbus_reply_complete(x)) {
        set_line(e, tty_state::proc, now);
        return;
    }
    // Nothing can change before the bytes still needed have come: the line
    // is read again one character before the last of them is due, rather
    // than at each; that last one's arrival then ends the wait, as a late
    // timer would not. Never beyond the deadline, which is judged on what
    // was read.
    int need = modbus_reply_need(x);
    uint64_t due = now + tty_chars_us(e.tty, uint32_t(need - 1));
    if (need >= RX_BATCH_MIN && due < e.line.timer_from + e.line.timer)
        e.line.rx_due = due;
}

ssize_t conn_read(int fd, void *buf, size_t len)
{
    ssize_t n;
    do
        n = read(fd, buf, len);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t conn_write(int fd, const void *buf, size_t len)
{
    ssize_t n;
    do
        n = write(fd, buf, len);
    while (n < 0 && errno == EINTR);
    return n;
}

void conn_fix_request_header_len(client_conn &c, int len)
{
    if (c.buf[MBAP_LEN] != len) {
        logw(5, "conn[%s]: request data len changed from %d to %d", c.peer_text.c_str(), c.buf[MBAP_LEN], len);
        c.buf[MBAP_LEN] = uint8_t(len);
    }
}

void conn_tty_start(gateway_engine &e, client_conn &c, uint64_t now)
{
    modbus_frame_build(e.line.rtu, c.buf);
    e.actconn = &c;
    e.line_orphan = false;
    set_line(e, tty_state::rqst, now);
}

int conn_init(gateway_engine &e)
{
    // The line's waits are a few hundred microseconds at high speeds: its
    // wake-ups must not be bunched by the default 50 µs slack.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    tty_init(e.tty, e.cfg);
    if (tty_open(e.tty) != 0) {
        logw(0, "conn_init(): can't open tty device %s (%s)", e.cfg.ttyport.c_str(), strerror(errno));
        return -1;
    }
    set_line(e, tty_state::pause, steady_us());
    errno = 0;
    e.server_sd.reset(sock_create_server(e.cfg.serveraddr.c_str(), uint16_t(e.cfg.serverport & 0xFFFF), true));
    if (e.server_sd.get() < 0) {
        logw(0, "conn_init(): can't create listen socket (%s)", errno ? strerror(errno) : "failed");
        return -1;
    }
    queue_init(e.queue);
    return 0;
}

void conn_open(gateway_engine &e)
{
    struct sockaddr_storage addr;
    socklen_t alen;
    errno = 0;
    fd_owner sd(sock_accept(e.server_sd.get(), &addr, &alen, true));
    if (sd.get() < 0) {
        if (!would_block())
            logw(0, "conn_open(): error in accept() (%s)", strerror(errno));
        return;
    }
    char peer[46];
    sock_addr(&addr, peer, sizeof peer);
    logw(2, "conn_open(): accepting connection from %s", peer);
    if (sd.get() >= FD_SETSIZE) {
        logw(1, "conn_open(): FD_SETSIZE limit reached, connection from %s will be dropped", peer);
        return;
    }
    if (int(e.queue.size()) >= e.cfg.maxconn) {
        logw(1, "conn_open(): number of connections limit reached, connection from %s will be dropped", peer);
        return;
    }
    client_conn *c = queue_new_elem(e.queue);
    if (!c)
        exit(ENOMEM);
    c->sd = std::move(sd);
    c->peer_text = peer;
    set_conn(e, *c, conn_state::header);
}

client_conn *conn_close(gateway_engine &e, client_conn *c)
{
    logw(2, "conn_close(): closing connection from %s", c->peer_text.c_str());
    c->sd.reset();
    client_conn *follower = queue_next_elem(e.queue, c);
    if (follower == c)
        follower = nullptr;  // it was the only one
    if (c == e.actconn) {
        if (line_busy(e))
            e.line_orphan = true;
        e.actconn = follower;
    }
    queue_delete_elem(e.queue, c);
    return follower;
}

void conn_pass(gateway_engine &e, const fd_set &rset, const fd_set &wset, line_watch watch, int rc, uint64_t now,
               uint64_t elapsed)
{
    conn_line_timer(e, now, conn_line_readable(e, rset, watch, now));
    conn_idle_timeouts(e, elapsed, now);
    if (FD_ISSET(e.server_sd.get(), &rset))
        conn_open(e);
    bool zero = conn_line_io(e, rset, wset, watch, now);
    if (rc == 0 || zero)
        return;
    clients_phase(e, rset, wset, now);
}

void conn_loop(gateway_engine &e)
{
    for (;;) {
        sig_exec();
        fd_set rset, wset;
        line_watch watch;
        struct timeval tv;
        uint64_t t0 = steady_us();
        line_time due = conn_line_time(e);
        uint64_t lead = due.exact ? tty_wake_lead(e.tty) : 0;
        uint64_t wake = due.at > lead ? due.at - lead : due.at;
        int max_sd = build_sets(e, rset, wset, watch, wake, tv, t0);
        logw(7, "conn_loop(): select(): max_sd = %d, t_out = %06lu:%06lu ", max_sd, (unsigned long)tv.tv_sec,
             (unsigned long)tv.tv_usec);
        t0 = steady_us();
        int rc = select(max_sd + 1, &rset, &wset, nullptr, &tv);
        uint64_t now = steady_us();
        // learnt from the short waits only: select lets a long one run
        // late by a thousandth of its length
        if (rc == 0 && due.exact && wake > t0)
            tty_note_wake(e.tty, wake, now);
        if (due.exact && now < due.at && due.at - now <= lead) {
            tty_delay_until(due.at, UINT32_MAX);  // the rest is spun
            now = steady_us();
        }
        logw(7, "conn_loop(): select() returns %d ", rc);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            // Nothing is known to be ready after a failed wait.
            select_failed(e, now);
            FD_ZERO(&rset);
            FD_ZERO(&wset);
            rc = 0;
        }
        conn_pass(e, rset, wset, watch, rc, now, now - t0);
    }
}
