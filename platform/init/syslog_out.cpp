#include "syslog_out.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>

#include "bus/loop.h"
#include "common/support.h"

namespace {

// Longer lines are cut into pieces of this size, as a system log line is bounded.
constexpr size_t max_line = 1024;

int log_socket()
{
    static int fd = -1;
    if (fd < 0)
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return fd;
}

// One child's pipe, and what it wrote on it so far up to its next line end.
struct log_pipe {
    fd_owner fd;
    loop_fd watch;
    int pri = LOG_PRI_INFO;
    std::string tag;
    pid_t pid = 0;
    std::string partial;
};

std::map<int, std::unique_ptr<log_pipe>> pipes;  // by descriptor

void flush_line(log_pipe &p, const std::string &line)
{
    if (!line.empty())
        syslog_line(p.pri, p.tag, p.pid, line);
}

void on_pipe(log_pipe &p)
{
    char buf[4096];
    ssize_t n = read(p.fd.get(), buf, sizeof buf);
    if (n > 0) {
        p.partial.append(buf, static_cast<size_t>(n));
        size_t pos;
        while ((pos = p.partial.find('\n')) != std::string::npos) {
            flush_line(p, p.partial.substr(0, pos));
            p.partial.erase(0, pos + 1);
        }
        while (p.partial.size() >= max_line) {
            flush_line(p, p.partial.substr(0, max_line));
            p.partial.erase(0, max_line);
        }
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    flush_line(p, p.partial);
    loop_fd_delete(&p.watch);
    pipes.erase(p.fd.get());  // closes the pipe; p and this callback are gone
}

}  // namespace

void syslog_line(int pri, const std::string &tag, pid_t pid, const std::string &text)
{
    int fd = log_socket();
    if (fd < 0)
        return;
    std::string msg = "<" + std::to_string(pri) + ">" + tag;
    if (pid > 0)
        msg += "[" + std::to_string(pid) + "]";
    msg += ": " + text;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strcpy(sa.sun_path, "/dev/log");
    // A log daemon that is not up yet (early boot) or is gone loses the line;
    // the services must never block on it.
    sendto(fd, msg.data(), msg.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
}

void procd_log(int pri, const std::string &text)
{
    syslog_line(pri, "procd", getpid(), text);
}

void log_pipe_watch(int fd, int pri, const std::string &tag, pid_t pid)
{
    auto p = std::make_unique<log_pipe>();
    p->fd.reset(fd);
    p->pri = pri;
    p->tag = tag;
    p->pid = pid;
    p->watch.fd = fd;
    p->watch.cb = [raw = p.get()](loop_fd *, unsigned) { on_pipe(*raw); };
    loop_fd_add(&p->watch, LOOP_READ);
    pipes[fd] = std::move(p);
}
