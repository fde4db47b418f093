// The `service` object on the system bus. The service manager is up before
// the bus daemon and never waits on it; this process (`procd bus`, started
// by the manager once the bus daemon is there) relays each method call to
// the manager's control socket and its reply back, so `ubus call service
// list` and the web interface's `ubus call service event` reach the same
// code as the start scripts.
#include "bus_bridge.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bus/bus.h"
#include "control.h"
#include "json_member.h"

namespace {

const char *socket_path()
{
    const char *s = std::getenv("PROCD_SOCKET");
    return s && *s ? s : control_socket_path;
}

int relay(bus_context *ctx, bus_object *, bus_request_data *req, const char *method, const bus_msg &msg)
{
    json_object *raw = nullptr;
    int status = control_request(socket_path(), method, bus_msg_json(msg), &raw);
    json_ptr data(raw);
    if (status == BUS_STATUS_OK && data && json_object_object_length(data.get()) > 0)
        bus_send_reply(ctx, req, bus_msg(json_object_get(data.get())));
    return status;
}

}  // namespace

int bus_bridge_run()
{
    // The bus daemon is started just before us: give it a moment.
    bus_context *ctx = nullptr;
    for (int i = 0; i < 50 && !(ctx = bus_connect(nullptr)); i++)
        usleep(100 * 1000);
    if (!ctx) {
        std::fprintf(stderr, "Failed to connect to ubus\n");
        return 255;
    }
    loop_init();
    bus_add_to_loop(ctx);
    static const bus_method methods[] = {
        {"set", relay, {{"name", BUS_TYPE_STRING}, {"instances", BUS_TYPE_TABLE}, {"triggers", BUS_TYPE_ARRAY}}},
        {"delete", relay, {{"name", BUS_TYPE_STRING}, {"instance", BUS_TYPE_STRING}}},
        {"list", relay, {{"name", BUS_TYPE_STRING}, {"verbose", BUS_TYPE_BOOL}}},
        {"event", relay, {{"type", BUS_TYPE_STRING}, {"data", BUS_TYPE_TABLE}}},
    };
    static bus_object obj("service", "service", methods, sizeof methods / sizeof methods[0]);
    int ret = bus_add_object(ctx, &obj);
    if (ret) {
        std::fprintf(stderr, "Failed to add object: %s\n", bus_strerror(ret));
        bus_free(ctx);
        return 1;
    }
    loop_run();
    bus_free(ctx);
    return 0;
}
