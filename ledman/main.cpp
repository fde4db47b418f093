// ledman: shows each modem's registration, radio technology and data state
// on its signal and network LEDs, from the modem status list that the
// cellular status service publishes on the bus.
#include "cmdline.h"
#include "config.h"
#include "poll.h"

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    // The service manager reads our output through a pipe: one line at a
    // time, so that nothing waits in a buffer or is lost at a kill.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    std::optional<std::string> path;
    int status = parse_args(argc, argv, stdout, stderr, &path);
    if (status >= 0)
        return status;

    load_config(path);

    loop_init();
    signal(SIGPIPE, SIG_IGN);

    poll_bus = bus_connect(nullptr);
    if (!poll_bus) {
        fprintf(stderr, "Failed to connect to ubus\n");
        return 255;
    }
    bus_add_to_loop(poll_bus);
    loop_timeout_set(&poll_timer, 1000);
    loop_run();

    bus_free(poll_bus);
    loop_done();
    return 0;
}
