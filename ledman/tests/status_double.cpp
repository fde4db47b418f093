// A stand-in for the cellular status service in the LED manager's tests:
// registers `cellular` with the method `status` and answers each request
// from files in the directory given as its argument, read afresh at every
// request so that a test can change them between polls:
//   reply      the reply table as JSON text (absent: a reply without data)
//   delay_ms   blocks that long before answering, as a long update pass does
//   quit       present: end without answering (and remove the file), as the
//              service does at its first request after boot
// Each request appends a line to DIR/requests: the CLOCK_MONOTONIC time of
// its arrival in milliseconds. Prints "ready" once the object is registered.
#include "bus/bus.h"
#include "common/support.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string dir;

bool read_file(const std::string &name, std::string *out)
{
    std::ifstream f(dir + "/" + name, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream s;
    s << f.rdbuf();
    *out = s.str();
    return true;
}

int handle_status(bus_context *ctx, bus_object *, bus_request_data *req, const char *, const bus_msg &)
{
    std::ofstream(dir + "/requests", std::ios::app) << steady_ms() << "\n";
    std::string text;
    if (read_file("quit", &text)) {
        unlink((dir + "/quit").c_str());
        _exit(1);
    }
    if (read_file("delay_ms", &text))
        usleep(useconds_t(std::stoi(text)) * 1000);
    if (read_file("reply", &text)) {
        bus_msg reply;
        if (bus_msg_from_json(text.c_str(), reply))
            bus_send_reply(ctx, req, reply);
    }
    return BUS_STATUS_OK;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        fprintf(stderr, "usage: ledman_status_double DIR\n");
        return 2;
    }
    dir = argv[1];
    loop_init();
    bus_context *ctx = bus_connect(nullptr);
    if (!ctx) {
        fprintf(stderr, "Failed to connect to ubus\n");
        return 255;
    }
    bus_add_to_loop(ctx);
    static bus_method methods[] = {{"status", handle_status, {}}};
    static bus_object obj("cellular", "cellular", methods, 1);
    int ret = bus_add_object(ctx, &obj);
    if (ret) {
        fprintf(stderr, "Failed to add object: %s\n", bus_strerror(ret));
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    loop_run();
    bus_free(ctx);
    return 0;
}
