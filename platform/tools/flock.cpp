// flock: advisory locks for shell scripts, as the platform's scripts use them.
//
//   flock [-s|-x|-u] [-n] [-w SECONDS] FD
//   flock [-s|-x] [-n] [-w SECONDS] FILE COMMAND [ARG...]
//   flock [-s|-x] [-n] [-w SECONDS] FILE -c COMMAND
//
// Exit status: 0, or 1 when -n or -w could not get the lock, 64 on a usage
// error, 66 when the lock file cannot be opened; with a command, its status.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t timed_out = 0;

void on_alarm(int)
{
    timed_out = 1;
}

int usage()
{
    fprintf(stderr, "Usage: flock [-s|-x|-u] [-n] [-w SECONDS] FD\n"
                    "       flock [-s|-x] [-n] [-w SECONDS] FILE COMMAND [ARG...]\n"
                    "       flock [-s|-x] [-n] [-w SECONDS] FILE -c COMMAND\n");
    return 64;
}

bool parse_fd(const char *s, int *fd)
{
    if (!*s)
        return false;
    long v = 0;
    for (const char *p = s; *p; p++) {
        if (*p < '0' || *p > '9' || v > 65535)
            return false;
        v = v * 10 + (*p - '0');
    }
    *fd = static_cast<int>(v);
    return true;
}

// Takes the lock; 0 or 1 (not taken within the limit).
int take_lock(int fd, int op, bool nonblock, unsigned wait_s)
{
    if (nonblock)
        op |= LOCK_NB;
    if (wait_s > 0 && !nonblock) {
        struct sigaction sa {};
        sa.sa_handler = on_alarm;
        sigaction(SIGALRM, &sa, nullptr);
        alarm(wait_s);
    }
    while (flock(fd, op) != 0) {
        if (errno == EINTR && !timed_out)
            continue;
        if (errno == EWOULDBLOCK || errno == EINTR)
            return 1;
        perror("flock");
        return 1;
    }
    alarm(0);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    int op = LOCK_EX;
    bool nonblock = false;
    unsigned wait_s = 0;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        const char *a = argv[i];
        if (!strcmp(a, "-s"))
            op = LOCK_SH;
        else if (!strcmp(a, "-x") || !strcmp(a, "-e"))
            op = LOCK_EX;
        else if (!strcmp(a, "-u"))
            op = LOCK_UN;
        else if (!strcmp(a, "-n"))
            nonblock = true;
        else if (!strcmp(a, "-w") && i + 1 < argc)
            wait_s = static_cast<unsigned>(strtoul(argv[++i], nullptr, 10));
        else if (!strcmp(a, "-c"))
            break;
        else
            return usage();
    }
    if (i >= argc)
        return usage();

    int fd;
    if (i == argc - 1 && parse_fd(argv[i], &fd)) {
        if (op == LOCK_UN)
            return flock(fd, LOCK_UN) == 0 ? 0 : 1;
        return take_lock(fd, op, nonblock, wait_s);
    }
    if (op == LOCK_UN || i + 1 >= argc)
        return usage();

    const char *path = argv[i++];
    fd = open(path, O_RDONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0)
        fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "flock: cannot open lock file %s: %s\n", path, strerror(errno));
        return 66;
    }
    if (take_lock(fd, op, nonblock, wait_s))
        return 1;

    pid_t pid = fork();
    if (pid < 0) {
        perror("flock: fork");
        return 1;
    }
    if (pid == 0) {
        // The child keeps the lock (the descriptor is shared); close-on-exec
        // releases only this copy, the parent holds it until the command ends.
        if (!strcmp(argv[i], "-c")) {
            if (i + 1 >= argc)
                _exit(64);
            execl("/bin/sh", "sh", "-c", argv[i + 1], static_cast<char *>(nullptr));
        } else {
            execvp(argv[i], argv + i);
        }
        fprintf(stderr, "flock: %s: %s\n", argv[i], strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
