#include "loop.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>
#include <vector>

namespace loop {
namespace {

struct fd_watch {
  short events;
  fd_cb cb;
};

int sig_fd = -1;
sigset_t sig_mask;
bool running = false;
pid_t last_sender = 0;
timer_id next_timer = 1;
std::map<int, fd_watch> fds;
std::map<std::pair<long, timer_id>, timer_cb> timers;
std::map<timer_id, long> timer_due;
std::map<pid_t, child_cb> children;
std::map<int, std::function<void()>> sig_handlers;

void reap_children() {
  for (;;) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0)
      return;
    auto it = children.find(pid);
    if (it == children.end())
      continue;  // an orphan handed to us as init: reaped, nothing else to do
    child_cb cb = std::move(it->second);
    children.erase(it);
    cb(pid, status);
  }
}

void read_signals() {
  signalfd_siginfo si;
  while (read(sig_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
    int sig = static_cast<int>(si.ssi_signo);
    if (sig == SIGCHLD) {
      reap_children();
      continue;
    }
    auto it = sig_handlers.find(sig);
    last_sender = static_cast<pid_t>(si.ssi_pid);
    if (it != sig_handlers.end())
      it->second();
  }
}

long next_timeout() {
  if (timers.empty())
    return -1;
  long d = timers.begin()->first.first - now_ms();
  return d < 0 ? 0 : d;
}

void fire_timers() {
  long now = now_ms();
  while (!timers.empty() && timers.begin()->first.first <= now) {
    auto it = timers.begin();
    timer_cb cb = std::move(it->second);
    timer_due.erase(it->first.second);
    timers.erase(it);
    cb();
  }
}

}  // namespace

long now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

bool init(const int *signals, int count) {
  sigemptyset(&sig_mask);
  sigaddset(&sig_mask, SIGCHLD);
  for (int i = 0; i < count; i++)
    sigaddset(&sig_mask, signals[i]);
  if (sigprocmask(SIG_BLOCK, &sig_mask, nullptr) != 0)
    return false;
  sig_fd = signalfd(-1, &sig_mask, SFD_NONBLOCK | SFD_CLOEXEC);
  return sig_fd >= 0;
}

void on_signal(int sig, std::function<void()> cb) { sig_handlers[sig] = std::move(cb); }

pid_t signal_sender() { return last_sender; }

void add_fd(int fd, short events, fd_cb cb) { fds[fd] = fd_watch{events, std::move(cb)}; }

void del_fd(int fd) { fds.erase(fd); }

timer_id add_timer(long ms, timer_cb cb) {
  timer_id id = next_timer++;
  long due = now_ms() + (ms < 0 ? 0 : ms);
  timers.emplace(std::make_pair(due, id), std::move(cb));
  timer_due[id] = due;
  return id;
}

void cancel_timer(timer_id id) {
  auto it = timer_due.find(id);
  if (it == timer_due.end())
    return;
  timers.erase(std::make_pair(it->second, id));
  timer_due.erase(it);
}

void watch_child(pid_t pid, child_cb cb) { children[pid] = std::move(cb); }

void child_reset() {
  for (int sig = 1; sig < NSIG; sig++)
    signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void end() { running = false; }

void run() {
  running = true;
  while (running) {
    std::vector<pollfd> pfds;
    pfds.push_back(pollfd{sig_fd, POLLIN, 0});
    for (auto &[fd, w] : fds)
      pfds.push_back(pollfd{fd, w.events, 0});
    int n = poll(pfds.data(), pfds.size(), static_cast<int>(next_timeout()));
    if (n < 0 && errno != EINTR)
      break;
    if (n > 0) {
      if (pfds[0].revents)
        read_signals();
      for (size_t i = 1; i < pfds.size(); i++) {
        if (!pfds[i].revents)
          continue;
        auto it = fds.find(pfds[i].fd);  // a callback may have removed it
        if (it == fds.end())
          continue;
        fd_cb cb = it->second.cb;
        cb(pfds[i].fd, pfds[i].revents);
      }
    }
    fire_timers();
  }
}

}  // namespace loop
