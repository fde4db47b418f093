// Socket operations of the gateway's TCP side.
#pragma once
#include <cstddef>
#include <sys/socket.h>

#include "common/support.h"

constexpr int SOCK_BUFSIZE = 512;
constexpr int SOCK_BACKLOG = 5;

int sock_create(bool nonblocking, int family);
int sock_set_blkmode(int fd, bool nonblocking);
int sock_create_server(const char *address, unsigned short port, bool nonblocking);
int sock_accept(int fd, struct sockaddr_storage *address, socklen_t *length, bool nonblocking);
// The address as text (IPv4 dotted or IPv6 form) into out (46 bytes).
void sock_addr(const struct sockaddr_storage *address, char *out, size_t outsize);
