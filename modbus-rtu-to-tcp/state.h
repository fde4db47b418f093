// The engine's two state machines, one per client and one for the serial
// line, and the records whose states they are.
//
// Client (conn_state), one per accepted connection:
//
//   from       to         when
//   (accept)   header     the connection is taken (below maxconn, FD_SETSIZE)
//   header     rqst_func  6 bytes in and the MBAP header accepted
//   rqst_func  rqst_tail  8 bytes in: codes 1-6 get length 6, others but
//                         15 and 16 keep theirs
//   rqst_func  rqst_nval  8 bytes in, code 15 or 16
//   rqst_nval  rqst_tail  12 bytes in, the length from the quantity in 1-254
//   rqst_tail  tty        the (corrected) length is in: waits for the line,
//                         and takes it at once when the line is ready
//   tty        resp       its reply or an exception came from the line, or
//                         it waited conntimeout for the line (0x0B)
//   tty        header     its broadcast was written: no reply
//   resp       header     the reply is written
//   any        (closed)   end of file or error, a refused header or length,
//                         the idle time-out
//
//   state      socket watched for  on entry (and idle_left = conntimeout)
//   header     reading             io_count 0, want_len 6
//   rqst_func  reading             want_len = declared length + 6
//   rqst_nval  reading
//   rqst_tail  reading
//   tty        nothing
//   resp       writing             io_count 0
//
// Line (tty_state), the serial line as the engine drives it; it starts in
// pause and serves one request at a time, that of actconn:
//
//   from   to     when
//   pause  rqst   the pause is over and a client waits: the next one after
//                 actconn in ring order
//   pause  ready  the pause is over and no client waits
//   ready  rqst   a request completes
//   rqst   resp   the frame is written and its unit is not 0
//   rqst   pause  a broadcast (unit 0) is written
//   resp   proc   the reply's expected bytes are in
//   resp   rqst   the deadline passed, nothing or an incorrect reply came,
//                 tries are left: the same frame again
//   resp   pause  the deadline passed: a correct reply, or 0x0B (nothing
//                 came) or 0x04 (incorrect) after the last try; or the
//                 buffer is full with no reply found in it
//   proc   pause  judged correct, or incorrect after the last try (0x04)
//   proc   rqst   judged incorrect, tries are left
//   any    pause  the port was reopened after a line error or a stuck
//                 request
//
//   state  on entry
//   pause  tries_left 0; timer rqstpause ms
//   ready  tries_left 0; no timer
//   rqst   done_count 0; no timer; tries_left maxtry on a first try, one
//          less on a retry; the frame goes out two characters later, and
//          3.5 characters after the last byte on the line at the earliest
//   resp   reply counters reset; timer = the request's wire time + respwait
//          (the reply's own wire time is added once it is estimated)
//   proc   nothing more: the deadline keeps running
#pragma once
#include <cstdint>
#include <string>

#include "modbus.h"
#include "sock.h"

struct gateway_config;
struct serial_line;

enum class conn_state { header, rqst_func, rqst_nval, rqst_tail, tty, resp };
enum class tty_state { pause, ready, rqst, resp, proc };

// "CONN_HEADER" ... "CONN_RESP", "TTY_PAUSE" ... "TTY_PROC", as logged.
const char *state_name(conn_state s);
const char *state_name(tty_state s);

struct client_conn {
    fd_owner sd;
    conn_state state = conn_state::header;
    int idle_left = 0;               // whole seconds before the idle time-out
    std::string peer_text;           // the client's address as text
    int io_count = 0;                // bytes read into, or written from, buf
    int want_len = 0;                // bytes the request may occupy in buf in all
    uint8_t buf[CONN_BUFSIZE] = {};  // the request, later the reply
};

struct tty_line {
    tty_state state = tty_state::pause;
    int tries_left = 0;
    uint32_t timer = 0;        // µs the running wait lasts; 0 = no timer runs
    uint64_t timer_from = 0;   // monotonic µs it runs from
    uint64_t send_at = 0;      // rqst: the frame goes out no earlier (the gap)
    uint64_t rx_due = 0;       // resp: the line is next read at this time, not
                               // at each byte; 0 = read it when readable
    uint64_t state_since = 0;  // monotonic µs of the last state change
    rtu_exchange rtu;          // the request on the line and its reply
};

// The timer has run out at now.
bool state_timer_out(const tty_line &l, uint64_t now);

// Enter a state with the effects of the tables above; now is the time the
// state is entered.
void state_conn_set(client_conn &c, conn_state s, const gateway_config &cfg);
void state_tty_set(tty_line &l, tty_state s, const serial_line &tty, const gateway_config &cfg, uint64_t now);
