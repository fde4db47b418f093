// A bus service for the tests and the benchmark: registers the objects named
// on its command line, each with these methods:
//   echo     replies the arguments it got
//   empty    replies nothing
//   fail     returns the status in {"status": n}
//   sleep    blocks {"ms": n} milliseconds, then replies {"slept": n}
//   types    replies one member of every type, nested
//   defer    replies {"deferred": true} from a timer {"ms": n} later
//   big      replies {"text": {"bytes": n} x's}; its status is the reply's
//   quit     ends the process without answering
// Prints "ready" on stdout once every object is registered.
#include "bus/bus.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <string>

namespace {

bus_context *ctx;

int do_echo(bus_context *c, bus_object *, bus_request_data *req, const char *, const bus_msg &msg)
{
    bus_send_reply(c, req, msg);
    return BUS_STATUS_OK;
}

int do_empty(bus_context *, bus_object *, bus_request_data *, const char *, const bus_msg &)
{
    return BUS_STATUS_OK;
}

int do_fail(bus_context *, bus_object *, bus_request_data *, const char *, const bus_msg &msg)
{
    return bus_get_int(msg, "status").value_or(BUS_STATUS_UNKNOWN_ERROR);
}

int do_sleep(bus_context *c, bus_object *, bus_request_data *req, const char *, const bus_msg &msg)
{
    int ms = bus_get_int(msg, "ms").value_or(0);
    usleep(useconds_t(ms) * 1000);
    bus_msg b;
    bus_add_int(b, "slept", ms);
    bus_send_reply(c, req, b);
    return BUS_STATUS_OK;
}

int do_types(bus_context *c, bus_object *, bus_request_data *req, const char *, const bus_msg &)
{
    bus_msg b;
    bus_add_string(b, "string", "a \"quoted\" /path\r\n\t\x01");
    bus_add_int(b, "int", -42);
    bus_add_bool(b, "bool", true);
    void *t = bus_open_table(b, "table");
    bus_add_u32(b, "u32", 4000000000u);
    void *a = bus_open_array(b, "array");
    bus_add_int(b, nullptr, 1);
    bus_add_string(b, nullptr, "two");
    bus_close_array(b, a);
    void *e = bus_open_table(b, "empty");
    bus_close_table(b, e);
    bus_close_table(b, t);
    bus_send_reply(c, req, b);
    return BUS_STATUS_OK;
}

struct deferred {
    bus_request_data req;
    loop_timeout timer;
};
std::list<deferred> deferreds;

int do_defer(bus_context *c, bus_object *, bus_request_data *req, const char *, const bus_msg &msg)
{
    deferreds.emplace_back();
    auto it = std::prev(deferreds.end());
    bus_defer_request(c, req, &it->req);
    it->timer.cb = [it](loop_timeout *) {
        bus_msg b;
        bus_add_bool(b, "deferred", true);
        bus_send_reply(ctx, &it->req, b);
        bus_complete_deferred_request(ctx, &it->req, BUS_STATUS_OK);
        deferreds.erase(it);
    };
    loop_timeout_set(&it->timer, bus_get_int(msg, "ms").value_or(0));
    return BUS_STATUS_OK;
}

int do_big(bus_context *c, bus_object *, bus_request_data *req, const char *, const bus_msg &msg)
{
    bus_msg b;
    bus_add_string(b, "text", std::string(size_t(bus_get_int(msg, "bytes").value_or(0)), 'x'));
    return bus_send_reply(c, req, b);
}

int do_quit(bus_context *, bus_object *, bus_request_data *, const char *, const bus_msg &)
{
    _exit(0);
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    loop_init();
    ctx = bus_connect(nullptr);
    if (!ctx) {
        fprintf(stderr, "Failed to connect to ubus\n");
        return 255;
    }
    bus_add_to_loop(ctx);
    const std::vector<bus_method> methods = {
        {"echo", do_echo, {}},
        {"empty", do_empty, {}},
        {"fail", do_fail, {{"status", BUS_TYPE_INT32}}},
        {"sleep", do_sleep, {{"ms", BUS_TYPE_INT32}}},
        {"types", do_types, {}},
        {"defer", do_defer, {{"ms", BUS_TYPE_INT32}}},
        {"big", do_big, {{"bytes", BUS_TYPE_INT32}}},
        {"quit", do_quit, {}},
    };
    std::list<bus_object> objects;
    int status = 0;
    for (int i = 1; i < argc; i++) {
        objects.emplace_back(argv[i], "test", methods);
        int ret = bus_add_object(ctx, &objects.back());
        if (ret) {
            fprintf(stderr, "Failed to add object: %s\n", bus_strerror(ret));
            status = 1;
        }
    }
    printf("ready\n");
    loop_run();
    bus_free(ctx);
    loop_done();
    return status;
}
