// One poll(2) loop per process. Signals reach it through a self-pipe so that
// their work runs as ordinary callbacks, never inside the handler.
#include "bus/loop.h"

#include "common/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

namespace {

struct fd_entry {
    loop_fd *f;
    uint64_t serial;
};

std::vector<loop_timeout *> timers;
std::vector<loop_process *> processes;
std::map<uint64_t, loop_fd *> fds;   // by registration serial
uint64_t next_serial = 1;
bool ended = false;
volatile sig_atomic_t got_stop = 0;
int sig_pipe[2] = {-1, -1};
bool handlers_installed = false;
struct sigaction old_term, old_int, old_chld;

void on_signal(int sig)
{
    int saved = errno;
    if (sig == SIGTERM || sig == SIGINT)
        got_stop = 1;
    if (sig_pipe[1] >= 0) {
        char c = char(sig);
        ssize_t r = write(sig_pipe[1], &c, 1);
        (void)r;
    }
    errno = saved;
}

void install(int sig, bool restart, struct sigaction *old)
{
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = restart ? SA_RESTART : 0;
    if (sig == SIGCHLD)
        sa.sa_flags |= SA_NOCLDSTOP;
    sigaction(sig, &sa, old);
}

void drain_signal_pipe()
{
    char buf[64];
    while (read(sig_pipe[0], buf, sizeof buf) > 0) {
    }
}

void reap_processes()
{
    // Only the watched pids: other children belong to whoever started them
    // (popen/pclose, system()).
    std::vector<loop_process *> snapshot = processes;
    for (loop_process *p : snapshot) {
        if (std::find(processes.begin(), processes.end(), p) == processes.end())
            continue;
        int status = 0;
        pid_t r = waitpid(p->pid, &status, WNOHANG);
        if (r == p->pid || (r < 0 && errno == ECHILD)) {
            loop_process_delete(p);
            if (r < 0)
                status = 0;
            if (p->cb)
                p->cb(p, status);
        }
    }
}

void run_timers()
{
    int64_t now = steady_ms();
    std::vector<loop_timeout *> due;
    for (loop_timeout *t : timers)
        if (t->deadline_ms <= now)
            due.push_back(t);
    std::stable_sort(due.begin(), due.end(),
                     [](loop_timeout *a, loop_timeout *b) { return a->deadline_ms < b->deadline_ms; });
    for (loop_timeout *t : due) {
        // An earlier callback may have cancelled, re-armed or freed this one.
        if (std::find(timers.begin(), timers.end(), t) == timers.end() || t->deadline_ms > now)
            continue;
        loop_timeout_cancel(t);
        if (t->cb)
            t->cb(t);
        if (ended)
            return;
    }
}

int next_wait_ms()
{
    if (timers.empty())
        return -1;
    int64_t first = timers.front()->deadline_ms;
    for (loop_timeout *t : timers)
        first = std::min(first, t->deadline_ms);
    int64_t d = first - steady_ms();
    if (d < 0)
        d = 0;
    return int(std::min<int64_t>(d, 60000));
}

} // namespace

int loop_timeout_set(loop_timeout *t, int ms)
{
    if (!t->pending)
        timers.push_back(t);
    t->pending = true;
    t->deadline_ms = steady_ms() + (ms > 0 ? ms : 0);
    return 0;
}

int loop_timeout_cancel(loop_timeout *t)
{
    if (!t->pending)
        return -1;
    timers.erase(std::remove(timers.begin(), timers.end(), t), timers.end());
    t->pending = false;
    return 0;
}

int64_t loop_timeout_remaining(const loop_timeout *t)
{
    if (!t->pending)
        return -1;
    return std::max<int64_t>(0, t->deadline_ms - steady_ms());
}

int loop_fd_add(loop_fd *f, unsigned flags)
{
    if (f->fd < 0)
        return -1;
    f->flags = flags & (LOOP_READ | LOOP_WRITE);
    if (!f->registered) {
        fds[next_serial++] = f;
        f->registered = true;
    }
    return 0;
}

int loop_fd_delete(loop_fd *f)
{
    if (!f->registered)
        return -1;
    for (auto it = fds.begin(); it != fds.end(); ++it) {
        if (it->second == f) {
            fds.erase(it);
            break;
        }
    }
    f->registered = false;
    return 0;
}

int loop_process_add(loop_process *p)
{
    if (!p->pending)
        processes.push_back(p);
    p->pending = true;
    // The child may have ended before it was watched.
    if (sig_pipe[1] >= 0) {
        char c = char(SIGCHLD);
        ssize_t r = write(sig_pipe[1], &c, 1);
        (void)r;
    }
    return 0;
}

int loop_process_delete(loop_process *p)
{
    if (!p->pending)
        return -1;
    processes.erase(std::remove(processes.begin(), processes.end(), p), processes.end());
    p->pending = false;
    return 0;
}

int loop_init()
{
    ended = false;
    got_stop = 0;
    if (sig_pipe[0] < 0) {
        if (pipe2(sig_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
            return -1;
    }
    if (!handlers_installed) {
        install(SIGTERM, false, &old_term);
        install(SIGINT, false, &old_int);
        install(SIGCHLD, true, &old_chld);
        handlers_installed = true;
    }
    return 0;
}

int loop_run()
{
    if (sig_pipe[0] < 0 && loop_init() != 0)
        return -1;
    ended = false;
    while (!ended && !got_stop) {
        std::vector<pollfd> pfds;
        std::vector<fd_entry> entries;
        pfds.push_back({sig_pipe[0], POLLIN, 0});
        for (auto &[serial, f] : fds) {
            short ev = 0;
            if (f->flags & LOOP_READ)
                ev |= POLLIN;
            if (f->flags & LOOP_WRITE)
                ev |= POLLOUT;
            pfds.push_back({f->fd, ev, 0});
            entries.push_back({f, serial});
        }
        int n = poll(pfds.data(), pfds.size(), next_wait_ms());
        if (n < 0 && errno != EINTR)
            return -1;
        if (pfds[0].revents & POLLIN) {
            drain_signal_pipe();
            reap_processes();
        }
        if (ended || got_stop)
            break;
        for (size_t i = 1; n > 0 && i < pfds.size() && !ended && !got_stop; i++) {
            short re = pfds[i].revents;
            if (!re)
                continue;
            const fd_entry &e = entries[i - 1];
            auto it = fds.find(e.serial);
            if (it == fds.end() || it->second != e.f)
                continue;   // deleted by an earlier callback
            unsigned events = 0;
            if (re & POLLIN)
                events |= LOOP_READ;
            if (re & POLLOUT)
                events |= LOOP_WRITE;
            if (re & POLLHUP)
                events |= LOOP_EOF;
            if (re & (POLLERR | POLLNVAL))
                events |= LOOP_ERROR;
            if (e.f->cb)
                e.f->cb(e.f, events);
        }
        if (!ended && !got_stop)
            run_timers();
    }
    ended = true;
    return 0;
}

void loop_end() { ended = true; }

bool loop_cancelled() { return ended || got_stop; }

void loop_done()
{
    for (loop_timeout *t : timers)
        t->pending = false;
    timers.clear();
    for (auto &[serial, f] : fds)
        f->registered = false;
    fds.clear();
    for (loop_process *p : processes)
        p->pending = false;
    processes.clear();
    if (handlers_installed) {
        sigaction(SIGTERM, &old_term, nullptr);
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGCHLD, &old_chld, nullptr);
        handlers_installed = false;
    }
    if (sig_pipe[0] >= 0) {
        close(sig_pipe[0]);
        close(sig_pipe[1]);
        sig_pipe[0] = sig_pipe[1] = -1;
    }
}
