// One poll(2) loop per process. Signals reach it through a self-pipe so that
// their work runs as ordinary callbacks, never inside the handler: the
// handler writes one record (signal, sender) a signal.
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

// Ties each pollfd to the registration it was built from. The serial tells a record that was
// deleted and added again within one round from the one that was polled: serial 5 is gone from the
// map, serial 9 was not polled, so the old events are dropped.
struct fd_entry {
    loop_fd *f;
    uint64_t serial;
};

// What the handler writes: small enough that the pipe takes it whole or
// not at all.
struct signal_record {
    int sig;
    pid_t sender;
};

std::vector<loop_timeout *> timers;
std::vector<loop_process *> processes;
std::vector<loop_signal *> signal_watches;
std::map<uint64_t, loop_fd *> fds;  // by registration serial
uint64_t next_serial = 1;
bool ended = false;
bool reap_all = false;
volatile sig_atomic_t got_stop = 0;
// Set for the signals a loop_signal watches: those are no stop request.
volatile sig_atomic_t watched[NSIG];
int sig_pipe[2] = {-1, -1};
bool initialised = false;
// The action in place before the first install(); it counts only while saved[sig] is true.
struct sigaction old_actions[NSIG];
bool saved[NSIG];

void write_record(int sig, pid_t sender)
{
    if (sig_pipe[1] >= 0) {
        signal_record r = {sig, sender};
        ssize_t n = write(sig_pipe[1], &r, sizeof r);
        (void)n;
    }
}

void on_signal(int sig, siginfo_t *info, void *)
{
    int saved_errno = errno;
    // got_stop is set apart from the pipe, so a stop counts even when the pipe is full and its
    // record is dropped.
    if ((sig == SIGTERM || sig == SIGINT) && !watched[sig])
        got_stop = 1;
    // An unwatched stop is recorded too: the data in the pipe wakes a poll() that starts just
    // after loop_run() tested got_stop.
    write_record(sig, info ? info->si_pid : 0);
    errno = saved_errno;
}

void install(int sig, bool restart)
{
    struct sigaction sa = {};
    sa.sa_sigaction = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | (restart ? SA_RESTART : 0);
    if (sig == SIGCHLD)
        sa.sa_flags |= SA_NOCLDSTOP;
    // A second install() for the same signal, as when SIGTERM goes from stop to watched, must not
    // save on_signal as the old action, or restore() would put the loop's own handler back.
    sigaction(sig, &sa, saved[sig] ? nullptr : &old_actions[sig]);
    saved[sig] = true;
}

void restore(int sig)
{
    if (saved[sig]) {
        sigaction(sig, &old_actions[sig], nullptr);
        saved[sig] = false;
    }
}

bool open_signal_pipe()
{
    // Non-blocking reads let handle_signals() drain the pipe until it is empty; close-on-exec
    // keeps both ends out of the programs a child runs.
    return sig_pipe[0] >= 0 || pipe2(sig_pipe, O_NONBLOCK | O_CLOEXEC) == 0;
}

loop_process *watch_of(pid_t pid)
{
    for (loop_process *p : processes)
        if (p->pid == pid)
            return p;
    return nullptr;
}

void reap_processes()
{
    if (reap_all) {
        int status = 0;
        pid_t pid;
        // One SIGCHLD can stand for several ended children, so this goes on until waitpid() finds
        // no more.
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            loop_process *p = watch_of(pid);
            if (!p)
                continue;  // an orphan: reaped, nothing else to do
            // Forgotten before the callback runs, so that the callback can start a new child and
            // add the same record again.
            loop_process_delete(p);
            if (p->cb)
                p->cb(p, status);
        }
    }
    // Otherwise only the watched pids: other children belong to whoever
    // started them (popen/pclose, system()).
    std::vector<loop_process *> snapshot = processes;
    for (loop_process *p : snapshot) {
        if (std::find(processes.begin(), processes.end(), p) == processes.end())
            continue;
        int status = 0;
        pid_t r = waitpid(p->pid, &status, WNOHANG);
        // ECHILD means that the pid is no child of this process or was reaped elsewhere. The
        // record is still finished, with status 0, which the callback reads as a normal exit with
        // code 0.
        if (r == p->pid || (r < 0 && errno == ECHILD)) {
            loop_process_delete(p);
            if (r < 0)
                status = 0;
            if (p->cb)
                p->cb(p, status);
        }
    }
}

void run_signal_watches(const signal_record &r)
{
    std::vector<loop_signal *> snapshot = signal_watches;
    for (loop_signal *s : snapshot) {
        // An earlier callback may have deleted this one.
        if (std::find(signal_watches.begin(), signal_watches.end(), s) == signal_watches.end() || s->sig != r.sig)
            continue;
        if (s->cb)
            s->cb(s, r.sender);
        if (ended)
            return;
    }
}

// The signals in the order they came; SIGCHLD reaps.
void handle_signals()
{
    signal_record buf[64];
    ssize_t n;
    while (!ended && (n = read(sig_pipe[0], buf, sizeof buf)) > 0) {
        for (size_t i = 0; i < size_t(n) / sizeof buf[0] && !ended; i++) {
            if (buf[i].sig == SIGCHLD)
                reap_processes();
            else
                run_signal_watches(buf[i]);
        }
    }
}

void run_timers()
{
    // The time is read once for the whole pass. A callback that re-arms its own timer with 0 ms
    // does not enter due again, so that timer waits for a later round and descriptors get their
    // turn.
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
    // Capped to fit the int that poll() takes. Waking early does no harm: with a timer 90 s away
    // poll() returns after 60 s, nothing is due, and the next wait is 30 s.
    return int(std::min<int64_t>(d, 60000));
}

}  // namespace

int loop_timeout_set(loop_timeout *t, int64_t ms)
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
    // A repeat call changes the flags but keeps the serial. With flags 0, poll() still reports
    // hang-up and errors.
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
    write_record(SIGCHLD, 0);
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

void loop_reap_all_children()
{
    reap_all = true;
    write_record(SIGCHLD, 0);
}

pid_t loop_fork()
{
    sigset_t all, old;
    sigfillset(&all);
    // The child inherits both the handlers and the pipe. A handler run there would write its
    // record into the parent's pipe, so signals are held back until the actions are reset.
    sigprocmask(SIG_BLOCK, &all, &old);
    pid_t pid = fork();
    if (pid == 0) {
        // Blocked until here: a signal sent to the new child meanwhile is
        // taken with its default action once it is unblocked.
        for (int sig = 1; sig < NSIG; sig++)
            signal(sig, SIG_DFL);
        sigset_t none;
        // exec keeps the signal mask, so it has to be emptied here.
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        return 0;
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

int loop_signal_add(loop_signal *s)
{
    int sig = s->sig;
    if (sig <= 0 || sig >= NSIG || sig == SIGCHLD || sig == SIGKILL || sig == SIGSTOP || !open_signal_pipe())
        return -1;
    if (!s->registered) {
        signal_watches.push_back(s);
        s->registered = true;
    }
    // Set before install(), so that a SIGTERM caught in between is not taken for a stop.
    watched[sig] = 1;
    install(sig, true);
    return 0;
}

int loop_signal_delete(loop_signal *s)
{
    if (!s->registered)
        return -1;
    signal_watches.erase(std::remove(signal_watches.begin(), signal_watches.end(), s), signal_watches.end());
    s->registered = false;
    int sig = s->sig;
    // The handler stays while another record watches the same signal. s->sig must not have changed
    // since loop_signal_add(), as it picks the handler to give up.
    if (std::none_of(signal_watches.begin(), signal_watches.end(), [sig](loop_signal *o) { return o->sig == sig; })) {
        watched[sig] = 0;
        if (initialised && (sig == SIGTERM || sig == SIGINT))
            install(sig, false);  // a stop again
        else
            restore(sig);
    }
    return 0;
}

int loop_init()
{
    ended = false;
    got_stop = 0;
    if (!open_signal_pipe())
        return -1;
    if (!initialised) {
        for (int sig : {SIGTERM, SIGINT})
            if (!watched[sig])
                install(sig, false);
        install(SIGCHLD, true);
        initialised = true;
    }
    return 0;
}

int loop_run()
{
    if (!initialised && loop_init() != 0)
        return -1;
    // got_stop is left alone: a SIGTERM that came after loop_init() makes this call return without
    // polling.
    ended = false;
    while (!ended && !got_stop) {
        std::vector<pollfd> pfds;
        std::vector<fd_entry> entries;
        // The pipe takes slot 0, so pfds[i] belongs to entries[i - 1].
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
        // After EINTR n is -1 and the revents are zero, so no descriptor callback runs; the
        // signal's record is read in the next round.
        if (n < 0 && errno != EINTR)
            return -1;
        if (pfds[0].revents & POLLIN)
            handle_signals();
        if (ended || got_stop)
            break;
        for (size_t i = 1; n > 0 && i < pfds.size() && !ended && !got_stop; i++) {
            short re = pfds[i].revents;
            if (!re)
                continue;
            const fd_entry &e = entries[i - 1];
            auto it = fds.find(e.serial);
            if (it == fds.end() || it->second != e.f)
                continue;  // deleted by an earlier callback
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

void loop_end()
{
    // Sets a flag and does not wake poll(), so it belongs in a callback: the loop tests the flag
    // when the callback returns.
    ended = true;
}

bool loop_cancelled()
{
    return ended || got_stop;
}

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
    for (loop_signal *s : signal_watches)
        s->registered = false;
    signal_watches.clear();
    reap_all = false;
    // The handlers go before the pipe is closed, so that on_signal() cannot write to a closed
    // descriptor or to one whose number has been reused.
    for (int sig = 1; sig < NSIG; sig++) {
        watched[sig] = 0;
        restore(sig);
    }
    initialised = false;
    if (sig_pipe[0] >= 0) {
        close(sig_pipe[0]);
        close(sig_pipe[1]);
        sig_pipe[0] = sig_pipe[1] = -1;
    }
}
