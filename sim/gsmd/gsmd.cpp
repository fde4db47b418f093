// Simulated modem manager: the bus object `gsmd` that the watchdog and the
// scheduled reboot call. It lists the modems it was given and records every
// re-initialisation request, one id a line, so tests can read them.
//
//   gsmd [-s SOCKET] [-m ID,ID,...] [-r RECORD_FILE]
//
// -m "" gives an empty list; without -m the modems are "1" and "2".
#include "bus/bus.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> modems = {"1", "2"};
std::string record_path;

std::vector<std::string> split_ids(const char *s)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = s; *p; p++) {
        if (*p == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty() || !out.empty())
        out.push_back(cur);
    return out;
}

int get_modems(bus_context *ctx, bus_object *, bus_request_data *req, const char *, const bus_msg &)
{
    bus_msg b;
    void *list = bus_open_array(b, "modems");
    for (const std::string &id : modems) {
        void *entry = bus_open_table(b, nullptr);
        bus_add_string(b, "id", id);
        bus_close_table(b, entry);
    }
    bus_close_array(b, list);
    bus_send_reply(ctx, req, b);
    return BUS_STATUS_OK;
}

int reinit_modems(bus_context *, bus_object *, bus_request_data *, const char *, const bus_msg &msg)
{
    std::optional<std::string> id = bus_get_string(msg, "id");
    if (!id)
        return BUS_STATUS_INVALID_ARGUMENT;
    if (!record_path.empty()) {
        FILE *f = fopen(record_path.c_str(), "a");
        if (!f)
            return BUS_STATUS_UNKNOWN_ERROR;
        fprintf(f, "%s\n", id->c_str());
        fclose(f);
    }
    printf("reinit_modems %s\n", id->c_str());
    fflush(stdout);
    return BUS_STATUS_OK;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *socket = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "s:m:r:")) != -1) {
        switch (opt) {
        case 's':
            socket = optarg;
            break;
        case 'm':
            modems = split_ids(optarg);
            break;
        case 'r':
            record_path = optarg;
            break;
        default:
            fprintf(stderr, "usage: gsmd [-s SOCKET] [-m ID,...] [-r RECORD_FILE]\n");
            return 2;
        }
    }

    loop_init();
    bus_context *ctx = bus_connect(socket);
    if (!ctx) {
        fprintf(stderr, "Failed to connect to ubus\n");
        return 255;
    }
    bus_add_to_loop(ctx);
    static bus_method methods[] = {
        {"get_modems", get_modems, {}},
        {"reinit_modems", reinit_modems, {{"id", BUS_TYPE_STRING}}},
    };
    static bus_object obj("gsmd", "gsmd", methods, 2);
    int ret = bus_add_object(ctx, &obj);
    if (ret) {
        fprintf(stderr, "Failed to add object: %s\n", bus_strerror(ret));
        return 1;
    }
    loop_run();
    bus_free(ctx);
    loop_done();
    return 0;
}
