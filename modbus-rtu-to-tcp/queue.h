// The client list: records in accept order, walked as a ring.
#pragma once
#include "modbus.h"

enum conn_state_t { CONN_HEADER = 0, CONN_RQST_FUNC, CONN_RQST_NVAL, CONN_RQST_TAIL, CONN_TTY, CONN_RESP };

struct client_conn {
    client_conn *prev;
    client_conn *next;
    int sd;
    int state;
    int idle_left;
    char peer_text[46];
    int io_count;
    int want_len;
    unsigned char buf[CONN_BUFSIZE];
};

struct client_list {
    client_conn *beg;
    client_conn *end;
    int len;
};

extern client_list queue;

void queue_init(client_list &q);
// Appends a zero-filled record; null when memory runs out.
client_conn *queue_new_elem(client_list &q);
void queue_delete_elem(client_list &q, client_conn *e);
// The client after e in ring order (the first after the last).
client_conn *queue_next_elem(const client_list &q, const client_conn *e);
