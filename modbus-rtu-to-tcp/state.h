// State changes of the clients and of the line, and the round-robin search.
#pragma once
#include "queue.h"
#include "tty.h"

void state_conn_set(client_conn *conn, int state);
void state_tty_set(serial_line &t, int state);
client_conn *state_conn_search(const client_list &q, const client_conn *from, int state);
