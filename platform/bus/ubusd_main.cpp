#include "ubusd.h"

#include "bus/bus.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

static void usage(const char *prog)
{
    fprintf(stderr, "Usage: %s [-s SOCKET]\n", prog);
}

int main(int argc, char **argv)
{
    const char *path = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "s:h")) != -1) {
        switch (opt) {
        case 's':
            path = optarg;
            break;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    if (optind < argc) {
        usage(argv[0]);
        return 1;
    }
    if (!path) {
        const char *env = getenv("UBUS_SOCKET");
        path = env && *env ? env : BUS_DEFAULT_SOCKET;
    }
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stderr, nullptr, _IOLBF, 0);
    loop_init();
    int fd = ubusd_listen(path);
    if (fd < 0)
        return 1;
    int ret = ubusd_run(fd);
    unlink(path);
    loop_done();
    return ret == 0 ? 0 : 1;
}
