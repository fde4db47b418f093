// The client list: records in accept order, walked as a ring, and the
// round-robin search by state.
#pragma once
#include <list>

#include "state.h"

using client_list = std::list<client_conn>;

void queue_init(client_list &q);
// Appends a new record; null when memory runs out.
client_conn *queue_new_elem(client_list &q);
void queue_delete_elem(client_list &q, const client_conn *e);
// The client after e in ring order (the first after the last, the first
// for none); none in an empty list.
client_conn *queue_next_elem(client_list &q, const client_conn *e);
// Looks at the clients after from in ring order, from itself last; the
// first one in state s, or none.
client_conn *state_conn_search(client_list &q, const client_conn *from, conn_state s);
