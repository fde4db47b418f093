// Socket operations of the gateway's TCP side, and the owner of a
// descriptor that closes it when it goes.
#pragma once
#include <cstddef>
#include <sys/socket.h>

constexpr int SOCK_BUFSIZE = 512;
constexpr int SOCK_BACKLOG = 5;

class fd_owner {
public:
    fd_owner() = default;
    explicit fd_owner(int fd) : fd_(fd) {}
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;
    fd_owner(fd_owner &&o) noexcept : fd_(o.release()) {}
    fd_owner &operator=(fd_owner &&o) noexcept
    {
        reset(o.release());
        return *this;
    }
    ~fd_owner() { reset(); }
    int get() const { return fd_; }
    int release()
    {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    // Closes the one held (errno kept) and takes fd.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

int sock_create(bool nonblocking, int family);
int sock_set_blkmode(int fd, bool nonblocking);
int sock_create_server(const char *address, unsigned short port, bool nonblocking);
int sock_accept(int fd, struct sockaddr_storage *address, socklen_t *length, bool nonblocking);
// The address as text (IPv4 dotted or IPv6 form) into out (46 bytes).
void sock_addr(const struct sockaddr_storage *address, char *out, size_t outsize);
