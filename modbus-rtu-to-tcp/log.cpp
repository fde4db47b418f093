#include "log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *LOG_DIR = "/var/log/";

int log_level = 2;
char logfullname[1024];

// A relative name lives in /var/log and must stay there.
bool name_leaves_dir(const char *name)
{
    const char *p = name;
    while (*p) {
        const char *end = strchr(p, '/');
        size_t n = end ? size_t(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.')
            return true;
        if (!end)
            break;
        p = end + 1;
    }
    return false;
}

int open_append(const char *path)
{
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// Moves a full log aside so that the gateway's log stays bounded.
void log_rotate_if_full(const char *path, int &fd, size_t add)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size + long(add) <= LOG_MAX_SIZE)
        return;
    char old[sizeof logfullname + 2];
    snprintf(old, sizeof old, "%s.1", path);
    if (rename(path, old) != 0)
        return;
    int nfd = open_append(path);
    if (nfd < 0)
        return;
    close(fd);
    fd = nfd;
}

}  // namespace

void log_set_level(int level)
{
    log_level = level;
}

const char *log_fullname()
{
    return logfullname;
}

int log_init(const char *name)
{
    logfullname[0] = '\0';
    if (!name || !*name)
        return 0;
    if (name[0] == '/')
        snprintf(logfullname, sizeof logfullname, "%s", name);
    else
        snprintf(logfullname, sizeof logfullname, "%s%s", LOG_DIR, name);
    if (name[0] != '/' && name_leaves_dir(name)) {
        errno = EINVAL;
        return -1;
    }
    int fd = open_append(logfullname);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

int log_app(const char *path, const char *text)
{
    int fd = open_append(path);
    if (fd < 0)
        return -1;
    size_t len = strlen(text);
    log_rotate_if_full(path, fd, len);
    ssize_t n = write(fd, text, len);
    close(fd);
    return n == ssize_t(len) ? 0 : -1;
}

void logw(int level, const char *format, ...)
{
    if (level > log_level)
        return;
    int saved = errno;
    char line[1024];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    size_t n = strftime(line, sizeof line, "%d %b %Y %H:%M:%S ", &tm);
    va_list ap;
    va_start(ap, format);
    // The stamp and the text together are cut to 1022 characters.
    vsnprintf(line + n, 1023 - n, format, ap);
    va_end(ap);
    n = strlen(line);
    line[n++] = '\n';
    line[n] = '\0';
    ssize_t w = write(STDERR_FILENO, line, n);
    (void)w;
    if (logfullname[0])
        log_app(logfullname, line);
    errno = saved;
}

void log_hex(char *out, size_t outsize, const uint8_t *buf, size_t len)
{
    size_t pos = 0;
    out[0] = '\0';
    for (size_t i = 0; i < len && pos + 5 <= outsize; i++)
        pos += snprintf(out + pos, outsize - pos, "[%2.2x]", buf[i]);
}
