#include "lineio.h"

#include "common/support.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

bool read_line(int fd, std::string *line, int64_t deadline_ms)
{
    line->clear();
    char buf[16384];
    for (;;) {
        size_t nl = line->find('\n');
        if (nl != std::string::npos) {
            line->resize(nl);
            return true;
        }
        int64_t left = deadline_ms - steady_ms();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0)
            return false;
        int r = poll(&p, 1, int(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return !line->empty();
        line->append(buf, size_t(n));
    }
}
