#include "queue.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "log.h"

client_list queue;

void queue_init(client_list &q)
{
    q.beg = q.end = nullptr;
    q.len = 0;
}

client_conn *queue_new_elem(client_list &q)
{
    client_conn *e = new (std::nothrow) client_conn();
    if (!e) {
        errno = ENOMEM;
        logw(0, "queue_new_elem(): out of memory for new element (%s)", strerror(errno));
        return nullptr;
    }
    e->prev = q.end;
    e->next = nullptr;
    if (q.end)
        q.end->next = e;
    else
        q.beg = e;
    q.end = e;
    q.len++;
    logw(5, "queue_new_elem(): length now is %d", q.len);
    return e;
}

void queue_delete_elem(client_list &q, client_conn *e)
{
    if (e->prev)
        e->prev->next = e->next;
    else
        q.beg = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        q.end = e->prev;
    q.len--;
    delete e;
    logw(5, "queue_delete_elem(): length now is %d", q.len);
}

client_conn *queue_next_elem(const client_list &q, const client_conn *e)
{
    if (!e)
        return q.beg;
    return e->next ? e->next : q.beg;
}
