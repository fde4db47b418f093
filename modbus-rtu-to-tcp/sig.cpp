/*
 * Records a terminating signal in a flag and leaves the exit to sig_exec(), which runs outside the
 * handler, where logging and exit() are allowed. Memory faults take another path, writing a fixed
 * message and aborting at once. sig_init() installs both kinds and ignores the remaining signals.
 */
#include "sig.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <unistd.h>

#include "log.h"

volatile sig_atomic_t sig_flag = 0;
volatile sig_atomic_t serial_wait_break = 0;

namespace {

const int handled[] = {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGBUS, SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2};

void install(int sig, void (*fn)(int))
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    for (int s : handled)
        sigaddset(&sa.sa_mask, s);
    // No SA_RESTART: a signal must end a select wait or a sleep at once.
    sa.sa_flags = 0;
    sigaction(sig, &sa, nullptr);
}

// Only async-signal-safe calls here.
[[noreturn]] void die(const char *msg)
{
    ssize_t n = write(STDERR_FILENO, msg, strlen(msg));
    (void)n;
    close(STDERR_FILENO);
    // SIGABRT has no handler here, so its default action ends the process.
    abort();
}

}  // namespace

void sig_handler(int sig)
{
    serial_wait_break = 1;
    sig_flag = sig;
}

void sig_segv(int)
{
    die("caught SIGSEGV, dumping core...");
}

void sig_bus(int)
{
    die("caught SIGBUS, dumping core...");
}

void sig_init()
{
    install(SIGTERM, sig_handler);
    install(SIGINT, sig_handler);
    install(SIGHUP, sig_handler);
    install(SIGSEGV, sig_segv);
    install(SIGBUS, sig_bus);
    // With SIGPIPE ignored, writing to a closed connection fails with EPIPE instead of killing the
    // gateway.
    for (int s : {SIGPIPE, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        install(s, SIG_IGN);
}

void sig_exec()
{
    int sig = sig_flag;
    if (!sig)
        return;
    // Only TERM, INT and HUP are routed to sig_handler(), so the last case must be HUP.
    const char *name = sig == SIGTERM ? "TERM" : sig == SIGINT ? "INT" : "HUP";
    logw(2, "Terminated by signal: SIG%s", name);
    exit(sig == SIGHUP ? 1 : 0);
}
