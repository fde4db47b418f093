// A small event loop for the service manager: descriptor watches, one-shot
// timers, child-exit watches and signals, all on one poll() call.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>

namespace loop {

using fd_cb = std::function<void(int fd, short revents)>;
using timer_cb = std::function<void()>;
using child_cb = std::function<void(pid_t pid, int status)>;
using timer_id = std::uint64_t;

// Sets up the signal descriptor; the signals given are blocked and delivered
// through the loop. SIGCHLD is always among them.
bool init(const int *signals, int count);
void on_signal(int sig, std::function<void()> cb);
// The process that sent the signal being handled (0: from outside our PID
// namespace, or the kernel).
pid_t signal_sender();

void add_fd(int fd, short events, fd_cb cb);
void del_fd(int fd);

timer_id add_timer(long ms, timer_cb cb);
void cancel_timer(timer_id id);

// The callback runs once, when the child has been reaped.
void watch_child(pid_t pid, child_cb cb);

// Called in a freshly forked child before exec: default signal dispositions
// and an empty signal mask, as a program expects to start with.
void child_reset();

void run();
void end();

long now_ms();

}  // namespace loop
