/*
 * Opens the listening socket and accepts clients from it, setting descriptor flags and buffer
 * sizes on the way. Each new descriptor sits in an fd_owner until its setup has succeeded, and is
 * then released to the caller, who owns it from there. Failures are logged and reported as -1,
 * except that a failing listen() ends the process.
 */
#include "sock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include "log.h"

namespace {

int set_bufsizes(int fd)
{
    int size = SOCK_BUFSIZE;
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
        return -1;
    return setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace

int sock_set_blkmode(int fd, bool nonblocking)
{
    // The current flags are read first so that only O_NONBLOCK changes and the others survive.
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return -1;
    fl = nonblocking ? fl | O_NONBLOCK : fl & ~O_NONBLOCK;
    return fcntl(fd, F_SETFL, fl);
}

int sock_create(bool nonblocking, int family)
{
    fd_owner g(socket(family, SOCK_STREAM, 0));
    if (g.get() < 0) {
        logw(0, "sock_create(): unable to create socket (%s)", strerror(errno));
        return -1;
    }
    if (nonblocking && sock_set_blkmode(g.get(), true) != 0) {
        logw(0, "sock_create(): unable to set server socket to nonblocking (%s)", strerror(errno));
        return -1;
    }
    return g.release();
}

int sock_create_server(const char *address, unsigned short port, bool nonblocking)
{
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t slen;
    auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
    auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
    if (inet_pton(AF_INET6, address, &s6->sin6_addr) == 1) {
        s6->sin6_family = AF_INET6;
        s6->sin6_port = htons(port);
        slen = sizeof *s6;
    } else if (inet_pton(AF_INET, address, &s4->sin_addr) == 1) {
        s4->sin_family = AF_INET;
        s4->sin_port = htons(port);
        slen = sizeof *s4;
    } else {
        errno = EINVAL;
        logw(0, "sock_create_server(): can't parse address: %s", address);
        return -1;
    }
    fd_owner g(sock_create(nonblocking, ss.ss_family));
    if (g.get() < 0)
        return -1;
    if (fcntl(g.get(), F_SETFD, FD_CLOEXEC) != 0) {
        logw(0, "sock_create_server(): can't set close-on-exec on socket (%s)", strerror(errno));
        return -1;
    }
    int on = 1;
    // Must come before bind(): it lets a restarted gateway take the port while old connections
    // linger in TIME_WAIT.
    if (setsockopt(g.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        logw(0, "sock_create_server(): can't set socket to SO_REUSEADDR (%s)", strerror(errno));
        return -1;
    }
    if (set_bufsizes(g.get()) != 0) {
        logw(0, "sock_create_server(): can't set socket TRX buffers sizes (%s)", strerror(errno));
        return -1;
    }
    if (bind(g.get(), reinterpret_cast<sockaddr *>(&ss), slen) != 0) {
        logw(0, "sock_create_server(): unable to bind() socket (%s)", strerror(errno));
        return -1;
    }
    if (listen(g.get(), SOCK_BACKLOG) != 0) {
        // Saved before logging, which may change errno, because the value becomes the exit status;
        // 255 stands in for 0 so that the failure stays visible.
        int e = errno;
        logw(0, "sock_create_server(): unable to listen() on socket (%s)", strerror(e));
        exit(e ? e : 255);
    }
    return g.release();
}

int sock_accept(int fd, struct sockaddr_storage *address, socklen_t *length, bool nonblocking)
{
    *length = sizeof *address;
    int sd = accept(fd, reinterpret_cast<sockaddr *>(address), length);
    if (sd < 0) {
        // On a nonblocking listener this only means that no connection is waiting, so it returns
        // -1 without a log line.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            logw(0, "sock_accept(): error in accept() (%s)", strerror(errno));
        return -1;
    }
    fd_owner g(sd);
    fcntl(sd, F_SETFD, FD_CLOEXEC);
    // Set explicitly in both directions, since on Linux an accepted socket does not inherit
    // O_NONBLOCK from the listener.
    if (sock_set_blkmode(sd, nonblocking) != 0) {
        logw(0, "sock_accept(): can't set socket blocking mode (%s)", strerror(errno));
        return -1;
    }
    if (set_bufsizes(sd) != 0) {
        logw(0, "sock_accept(): can't set socket TRX buffer sizes (%s)", strerror(errno));
        return -1;
    }
    return g.release();
}

void sock_addr(const struct sockaddr_storage *address, char *out, size_t outsize)
{
    // An unknown family or a failed conversion leaves this empty string; outsize must therefore be
    // at least 1.
    out[0] = '\0';
    if (address->ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, out, socklen_t(outsize));
    else if (address->ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, out, socklen_t(outsize));
}
