/*
 * Keeps the client records in a std::list and finds one by its address, so a pointer handed out
 * stays valid while other records come and go. Both the plain step to the next client and the
 * search by state move through the same ring helper, which wraps at the end of the list.
 */
#include "queue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "log.h"

namespace {

// Compares addresses, not contents; a null or unknown pointer gives end(), which the callers treat
// as no position.
client_list::iterator find(client_list &q, const client_conn *e)
{
    return std::find_if(q.begin(), q.end(), [e](const client_conn &c) { return &c == e; });
}

// The next one in ring order; the first for none (end).
client_list::iterator ring_next(client_list &q, client_list::iterator it)
{
    if (it == q.end() || ++it == q.end())
        return q.begin();
    return it;
}

}  // namespace

void queue_init(client_list &q)
{
    q.clear();
}

client_conn *queue_new_elem(client_list &q)
{
    try {
        q.emplace_back();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        logw(0, "queue_new_elem(): out of memory for new element (%s)", strerror(errno));
        return nullptr;
    }
    logw(5, "queue_new_elem(): length now is %d", int(q.size()));
    return &q.back();
}

void queue_delete_elem(client_list &q, const client_conn *e)
{
    auto it = find(q, e);
    if (it == q.end())
        return;
    q.erase(it);
    logw(5, "queue_delete_elem(): length now is %d", int(q.size()));
}

client_conn *queue_next_elem(client_list &q, const client_conn *e)
{
    if (q.empty())
        return nullptr;
    return &*ring_next(q, e ? find(q, e) : q.end());
}

client_conn *state_conn_search(client_list &q, const client_conn *from, conn_state s)
{
    auto it = from ? find(q, from) : q.end();
    // Bounded to one lap: starting from the second of three records it looks at the third, the
    // first, then the second.
    for (size_t i = 0; i < q.size(); i++) {
        it = ring_next(q, it);
        if (it->state == s)
            return &*it;
    }
    return nullptr;
}
