// Test shim, preloaded into the gateway: once the file named by
// SELECT_SHIM_TRIGGER appears, the next 50 waits fail with ENOMEM, as a
// select that fails for a reason of its own would.
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/select.h>
#include <unistd.h>

extern "C" int select(int n, fd_set *r, fd_set *w, fd_set *e, struct timeval *t)
{
    static int failing = 0;
    using fn = int (*)(int, fd_set *, fd_set *, fd_set *, struct timeval *);
    static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "select"));
    const char *trigger = getenv("SELECT_SHIM_TRIGGER");
    if (trigger && failing == 0 && unlink(trigger) == 0)
        failing = 50;
    if (failing > 0) {
        failing--;
        usleep(1000);
        errno = ENOMEM;
        return -1;
    }
    return real(n, r, w, e, t);
}
