#include "common/support.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>

int fd_owner::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void fd_owner::reset(int fd)
{
    if (fd_ >= 0) {
        int saved = errno;
        close(fd_);
        errno = saved;
    }
    fd_ = fd;
}

namespace {

timespec monotonic_now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

}  // namespace

int64_t steady_ms()
{
    timespec ts = monotonic_now();
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t steady_us()
{
    timespec ts = monotonic_now();
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}
