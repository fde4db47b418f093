// The event loop of a bus daemon: one per process, one thread.
//
// Timers are one-shot and re-armable, in milliseconds on the monotonic clock.
// Descriptor watches call back when the descriptor is readable/writable.
// Process watches call back once when a child pid has ended (the loop reaps
// only the pids it watches, unless loop_reap_all_children()). SIGTERM and
// SIGINT end loop_run() cleanly; they are installed without SA_RESTART so
// that a long blocking call inside a callback returns EINTR and can check
// loop_cancelled(). A program that handles a signal itself (a service
// manager that shuts down on SIGTERM) watches it with a loop_signal record.
//
// Records are owned by the caller and must stay alive while registered; the
// loop keeps pointers to them. Callbacks may re-arm or delete any record,
// their own included.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

struct loop_timeout {
    std::function<void(loop_timeout *)> cb;
    // Owned by the loop.
    bool pending = false;
    int64_t deadline_ms = 0;
};

// Arms (or re-arms, replacing the pending expiry) the timer to fire in ms
// milliseconds. An overdue timer fires once; it does not catch up. Returns 0.
int loop_timeout_set(loop_timeout *t, int64_t ms);
// Disarms the timer; returns 0, or -1 when it was not pending.
int loop_timeout_cancel(loop_timeout *t);
// Milliseconds until the timer fires (0 when overdue), -1 when not pending.
int64_t loop_timeout_remaining(const loop_timeout *t);

enum {
    LOOP_READ = 1,
    LOOP_WRITE = 2,
    // Given to the callback (never asked for): hang-up or error on the fd.
    LOOP_EOF = 4,
    LOOP_ERROR = 8,
};

struct loop_fd {
    int fd = -1;
    // events: LOOP_READ | LOOP_WRITE | LOOP_EOF | LOOP_ERROR as they happened.
    std::function<void(loop_fd *, unsigned events)> cb;
    // Owned by the loop.
    bool registered = false;
    unsigned flags = 0;
};

// Watches f->fd for the events in flags (LOOP_READ and/or LOOP_WRITE); calling
// it again changes the flags. Returns 0, or -1 for a bad descriptor.
int loop_fd_add(loop_fd *f, unsigned flags);
// Stops watching; returns 0, or -1 when it was not registered.
int loop_fd_delete(loop_fd *f);

struct loop_process {
    pid_t pid = -1;
    // status as waitpid() gives it (WIFEXITED, WEXITSTATUS, ...).
    std::function<void(loop_process *, int status)> cb;
    // Owned by the loop.
    bool pending = false;
};

// Calls p->cb once when child p->pid has ended, then forgets p. Returns 0.
int loop_process_add(loop_process *p);
int loop_process_delete(loop_process *p);
// For process 1: every child that ends is reaped, also those no record
// watches (orphans the kernel hands to init). A child must then be watched
// in the callback that started it, before the loop reaps again.
void loop_reap_all_children();

// fork() for a child that goes on to exec a program: the child starts with
// every signal at its default action and none blocked, and no signal that
// reaches it before then runs one of this process's callbacks. Returns what
// fork() returns.
pid_t loop_fork();

struct loop_signal {
    int sig = 0;
    // sender: the pid of the process that sent it, 0 when it came from the
    // kernel or from outside this process's PID namespace.
    std::function<void(loop_signal *, pid_t sender)> cb;
    // Owned by the loop.
    bool registered = false;
};

// Calls s->cb from the loop each time s->sig arrives (with SA_RESTART: a
// blocking call is not cut short by it). SIGTERM and SIGINT watched this way
// no longer end loop_run(). Returns 0, or -1 for SIGCHLD or a signal that
// cannot be caught.
int loop_signal_add(loop_signal *s);
int loop_signal_delete(loop_signal *s);

// Sets the loop up (signal handlers for SIGCHLD, and SIGTERM and SIGINT
// unless a loop_signal watches them). Returns 0.
int loop_init();
// Runs until loop_end(), SIGTERM or SIGINT. Returns 0.
int loop_run();
// Makes loop_run() return after the current callback.
void loop_end();
// True once loop_end() was called or SIGTERM/SIGINT arrived.
bool loop_cancelled();
// Forgets every record and restores the signal handlers.
void loop_done();
