// A small intrusive doubly linked list, for records such as the mapper's that
// carry their own list link.
#pragma once

#include <cstddef>

struct uci_list_head {
    uci_list_head *next;
    uci_list_head *prev;
};

inline void uci_list_init(uci_list_head *h)
{
    h->next = h->prev = h;
}
inline bool uci_list_empty(const uci_list_head *h)
{
    return h->next == h;
}
inline void uci_list_add_tail(uci_list_head *n, uci_list_head *h)
{
    n->prev = h->prev;
    n->next = h;
    h->prev->next = n;
    h->prev = n;
}
inline void uci_list_del(uci_list_head *n)
{
    n->prev->next = n->next;
    n->next->prev = n->prev;
    n->next = n->prev = n;
}

// The record that holds link `member`.
#define uci_list_entry(ptr, type, member)                                                                              \
    reinterpret_cast<type *>(reinterpret_cast<char *>(ptr) - offsetof(type, member))
#define uci_list_for_each(pos, head) for (uci_list_head *pos = (head)->next; pos != (head); pos = pos->next)
