// The connection engine: one select loop over the listening socket, the
// clients and the serial line. It reads each client's request, lets the
// requests take the line one at a time in round-robin order, sends each,
// waits for the reply within its deadline, retries, and writes the reply or
// an exception back. The states it drives are in state.h, the Modbus
// framing in modbus.h, the line itself in tty.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <sys/select.h>
#include <sys/types.h>

#include "cfg.h"
#include "queue.h"
#include "sock.h"
#include "state.h"
#include "tty.h"

// Everything the engine keeps, in one record.
struct gateway_engine {
    gateway_config cfg;
    serial_line tty;
    tty_line line;
    client_list queue;
    client_conn *actconn = nullptr;  // whose request owns the line; the round-robin cursor
    fd_owner server_sd;
    // The request on the line lost its client: the transaction runs to its
    // end and its result goes nowhere, never to the client that follows.
    bool line_orphan = false;
    uint8_t orphan_buf[CONN_BUFSIZE] = {};
    uint64_t idle_sum_us = 0;         // time waited below a whole second
    uint64_t select_fail_logged = 0;  // monotonic µs of the last such log line
};

// What a pass asked select about the line. A line not asked about is taken
// as ready once the time it waits for has come: the wait ended for it.
struct line_watch {
    bool read = false;
    bool write = false;
};

// Opens the serial port and the listening socket; 0 when both are ready.
int conn_init(gateway_engine &e);
[[noreturn]] void conn_loop(gateway_engine &e);

// One pass after the wait: rset and wset as select left them, watch what
// was asked of the line, rc what select returned (0 or more), now when it
// returned, elapsed how long it waited.
void conn_pass(gateway_engine &e, const fd_set &rset, const fd_set &wset, line_watch watch, int rc, uint64_t now,
               uint64_t elapsed);

void conn_open(gateway_engine &e);
// Closes a client; returns the one that followed it (none for the last).
client_conn *conn_close(gateway_engine &e, client_conn *c);
ssize_t conn_read(int fd, void *buf, size_t len);
ssize_t conn_write(int fd, const void *buf, size_t len);
void conn_fix_request_header_len(client_conn &c, int len);
// Builds the RTU frame of c's complete request and gives c the line.
void conn_tty_start(gateway_engine &e, client_conn &c, uint64_t now);

// The steps of a pass, for the pass and for the tests.
// Request steps after a read from a client; false when it was closed.
bool conn_request_steps(gateway_engine &e, client_conn &c, uint64_t now);
// The earliest time the frame on the line may go out: two characters after
// entering TTY_RQST, 3.5 characters after the last byte on the line.
uint64_t conn_send_time(const gateway_engine &e);
// What the pass at now asks select about the line.
line_watch conn_line_watch(const gateway_engine &e, uint64_t now);
// The next time the line needs a pass of its own: the end of its timer, its
// send time, its next read (0 for none). A send time is met exactly: the
// wait ends shortly before and the rest is spun.
struct line_time {
    uint64_t at = 0;
    bool exact = false;
};
line_time conn_line_time(const gateway_engine &e);
// The line's timer: the end of a pause, a reply's deadline.
void conn_line_timer(gateway_engine &e, uint64_t now, bool readable);
// Whether the pass finds the line readable or writable.
bool conn_line_readable(const gateway_engine &e, const fd_set &rset, line_watch watch, uint64_t now);
bool conn_line_writable(const gateway_engine &e, const fd_set &wset, line_watch watch, uint64_t now);
// Writes the request when its time has come and reads what the line
// delivers; true when the last read or write gave 0.
bool conn_line_io(gateway_engine &e, const fd_set &rset, const fd_set &wset, line_watch watch, uint64_t now);
// The steps after n more reply bytes came in at the end of rxbuf.
void conn_reply_read(gateway_engine &e, int n, uint64_t now);
// Idle seconds taken off every client once whole ones have passed.
void conn_idle_timeouts(gateway_engine &e, uint64_t elapsed, uint64_t now);
