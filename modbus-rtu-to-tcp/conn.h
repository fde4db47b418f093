// The connection engine: one select loop over the listening socket, the
// clients and the serial line.
#pragma once
#include <cstddef>
#include <sys/types.h>

#include "queue.h"
#include "tty.h"

extern client_conn *actconn;
extern int server_sd;

int conn_init();
[[noreturn]] void conn_loop();
void conn_open();
client_conn *conn_close(client_conn *conn);
ssize_t conn_read(int fd, void *buf, size_t len);
ssize_t conn_write(int fd, const void *buf, size_t len, bool istty);
void conn_fix_request_header_len(client_conn *conn, int len);
void conn_tty_start(serial_line &t, client_conn *conn);
// Request steps after a read from a client; false when it was closed.
bool conn_request_steps(client_conn *conn);
// Bytes of the reply the line may still read, and the steps after n more
// bytes came in at tty.rxbuf + tty.done_count.
int conn_reply_wanted();
void conn_reply_read(int n);
