// cellulard: polls the modems' AT ports every few seconds and answers the
// bus method `cellular` `status` with the modem status list.
#include <signal.h>

#include <cstdio>

#include "bus/bus.h"
#include "modem.h"
#include "status.h"

using namespace cellular;

namespace {

loop_timeout update_timer;

constexpr int first_update_ms = 1000;
constexpr int update_interval_ms = 5000;

void on_update_timer(loop_timeout *timer)
{
    run_update_pass();
    // Counted from the end of the pass, however long the pass took.
    loop_timeout_set(timer, update_interval_ms);
}

int handle_cellular_status(bus_context *ctx, bus_object *, bus_request_data *req, const char *, const bus_msg &)
{
    std::string text = build_status_json();
    bus_msg reply;
    bus_add_string(reply, "message", text);
    bus_send_reply(ctx, req, reply);
    return BUS_STATUS_OK;
}

}  // namespace

int main()
{
    // Log lines go to the system log through a pipe: one line at a time.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    init_modem_slots();
    loop_init();
    update_cancelled = loop_cancelled;
    signal(SIGPIPE, SIG_IGN);

    bus_context *ctx = bus_connect(nullptr);
    if (!ctx) {
        fprintf(stderr, "Failed to connect to ubus\n");
        return 255;
    }
    bus_add_to_loop(ctx);

    static const bus_method methods[] = {{"status", handle_cellular_status, {}}};
    static bus_object object("cellular", "cellular", methods, 1);
    int ret = bus_add_object(ctx, &object);
    if (ret)
        fprintf(stderr, "Failed to add object: %s\n", bus_strerror(ret));

    update_timer.cb = on_update_timer;
    loop_timeout_set(&update_timer, first_update_ms);
    loop_run();

    bus_free(ctx);
    loop_done();
    return 0;
}
