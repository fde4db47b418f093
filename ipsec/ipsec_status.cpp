// ipsec-status: publishes the IKE daemon's status reports on the system bus.
// Each request runs the platform's status command once and replies with what
// it printed on its standard output.
#include "bus/bus.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// One read takes at most 127 characters: a whole line, or the next part of a
// longer one.
constexpr size_t LINE_SIZE = 128;
// Reply texts, final NUL included.
constexpr size_t STATUS_SIZE = 4024;
constexpr size_t STATUSALL_SIZE = 4096;

bus_msg b;

// Runs cmd and collects its output into reply (size bytes, NUL included).
// Output beyond the buffer is read and dropped, so the command never blocks
// on a full pipe. Returns 0, or -1 when the command cannot be started.
int read_command(const char *cmd, char *reply, size_t size)
{
    char line[LINE_SIZE];
    memset(line, 0, sizeof line);
    memset(reply, 0, size);

    FILE *p = popen(cmd, "r");
    if (!p) {
        perror("popen");
        return -1;
    }
    size_t len = 0;
    while (fgets(line, sizeof line, p)) {
        size_t n = strlen(line);
        size_t room = size - 1 - len;
        if (n > room)
            n = room;
        memcpy(reply + len, line, n);
        len += n;
    }
    pclose(p);
    return 0;
}

int reply_command(bus_context *ctx, bus_request_data *req, const char *cmd, char *reply, size_t size)
{
    // A command that cannot be started fails this request only: the caller
    // gets an error status at once instead of waiting for its time-out.
    if (read_command(cmd, reply, size) < 0)
        return BUS_STATUS_UNKNOWN_ERROR;
    bus_msg_init(b);
    bus_add_string(b, "message", reply);
    bus_send_reply(ctx, req, b);
    return BUS_STATUS_OK;
}

int handle_ipsec_status(bus_context *ctx, bus_object *, bus_request_data *req, const char *, const bus_msg &)
{
    char reply[STATUS_SIZE];
    return reply_command(ctx, req, "ipsec status", reply, sizeof reply);
}

int handle_ipsec_statusall(bus_context *ctx, bus_object *, bus_request_data *req, const char *, const bus_msg &)
{
    char reply[STATUSALL_SIZE];
    return reply_command(ctx, req, "ipsec statusall", reply, sizeof reply);
}

const bus_method ipsec_status_methods[] = {
    {"status", handle_ipsec_status, {}},
    {"statusall", handle_ipsec_statusall, {}},
};

bus_object ipsec_status_object("ipsec-status", "ipsec-status", ipsec_status_methods,
                               sizeof ipsec_status_methods / sizeof ipsec_status_methods[0]);

}  // namespace

int main()
{
    loop_init();
    signal(SIGPIPE, SIG_IGN);

    bus_context *ctx = bus_connect(nullptr);
    if (!ctx) {
        fprintf(stderr, "Failed to connect to ubus\n");
        return 255;
    }
    bus_add_to_loop(ctx);

    int ret = bus_add_object(ctx, &ipsec_status_object);
    if (ret)
        fprintf(stderr, "Failed to add object: %s\n", bus_strerror(ret));

    loop_run();
    bus_free(ctx);
    loop_done();
    return 0;
}
