// Round trips per second of a small call through the bus (caller -> ubusd ->
// callee -> ubusd -> caller), against a plain Unix-socket echo of the same
// request bytes measured in the same run; prints both and their ratio.
//
//   bench/bus/run.sh [COUNT]        (builds nothing: run `make build` first)
//   UBUS_SOCKET=/path bus_bench [-n COUNT]   against a running ubusd
#include "bus/bus.h"
#include "common/support.h"
#include "wire.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bus_msg small_args()
{
    bus_msg b;
    bus_add_string(b, "message", "hello");
    return b;
}

[[noreturn]] void run_callee()
{
    loop_init();
    bus_context *ctx = bus_connect(nullptr);
    if (!ctx)
        _exit(2);
    bus_add_to_loop(ctx);
    bus_method m[] = {{"echo",
                       [](bus_context *c, bus_object *, bus_request_data *req, const char *, const bus_msg &msg) {
                           bus_send_reply(c, req, msg);
                           return BUS_STATUS_OK;
                       },
                       {}}};
    bus_object obj("bench", "bench", m, 1);
    if (bus_add_object(ctx, &obj))
        _exit(3);
    loop_run();
    _exit(0);
}

double bench_bus(int count)
{
    bus_context *ctx = bus_connect(nullptr);
    if (!ctx) {
        fprintf(stderr, "bus_bench: Failed to connect to ubus\n");
        exit(1);
    }
    uint32_t id = 0;
    for (int i = 0; i < 200 && bus_lookup_id(ctx, "bench", &id); i++)
        usleep(10000);
    bus_msg args = small_args();
    int replies = 0;
    auto cb = [&](const bus_msg &) { replies++; };
    for (int i = 0; i < count / 10; i++)  // warm-up
        bus_invoke(ctx, id, "echo", &args, cb, 5000);
    replies = 0;
    int64_t start = steady_us();
    for (int i = 0; i < count; i++) {
        if (bus_invoke(ctx, id, "echo", &args, cb, 5000) != 0) {
            fprintf(stderr, "bus_bench: call failed\n");
            exit(1);
        }
    }
    double took = double(steady_us() - start) / 1e6;
    bus_free(ctx);
    if (replies != count) {
        fprintf(stderr, "bus_bench: %d replies for %d calls\n", replies, count);
        exit(1);
    }
    return count / took;
}

bool io_all(int fd, char *buf, size_t len, bool out)
{
    for (size_t off = 0; off < len;) {
        ssize_t n = out ? write(fd, buf + off, len - off) : read(fd, buf + off, len - off);
        if (n <= 0)
            return false;
        off += size_t(n);
    }
    return true;
}

// The reference: the same request bytes, echoed by another process over a
// Unix stream socket: one hop each way, no routing.
double bench_echo(int count, const std::string &path)
{
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) || listen(lfd, 1)) {
        perror("bus_bench: echo socket");
        exit(1);
    }
    pid_t pid = fork();
    if (pid == 0) {
        int c = accept(lfd, nullptr, nullptr);
        char buf[65536];
        for (;;) {
            ssize_t n = read(c, buf, sizeof buf);
            if (n <= 0 || !io_all(c, buf, size_t(n), true))
                _exit(0);
        }
    }
    close(lfd);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr)) {
        perror("bus_bench: echo connect");
        exit(1);
    }
    // Exactly what bus_invoke() writes for the call above.
    bus_msg args = small_args();
    json_ptr msg(wire_new("invoke", 1));
    json_object_object_add(msg.get(), "id", json_object_new_int64(1));
    json_object_object_add(msg.get(), "method", json_object_new_string("echo"));
    json_object *data = nullptr;
    json_object_deep_copy(bus_msg_json(args), &data, nullptr);
    json_object_object_add(msg.get(), "data", data);
    json_object_object_add(msg.get(), "timeout", json_object_new_int(5000));
    std::string req = wire_encode(msg.get());
    std::string back(req.size(), '\0');
    for (int i = 0; i < count / 10; i++)
        io_all(fd, req.data(), req.size(), true) && io_all(fd, back.data(), back.size(), false);
    int64_t start = steady_us();
    for (int i = 0; i < count; i++) {
        if (!io_all(fd, req.data(), req.size(), true) || !io_all(fd, back.data(), back.size(), false) || back != req) {
            fprintf(stderr, "bus_bench: echo failed\n");
            exit(1);
        }
    }
    double took = double(steady_us() - start) / 1e6;
    close(fd);
    waitpid(pid, nullptr, 0);
    unlink(path.c_str());
    return count / took;
}

}  // namespace

int main(int argc, char **argv)
{
    int count = 20000;
    int opt;
    while ((opt = getopt(argc, argv, "n:")) != -1) {
        if (opt == 'n' && atoi(optarg) > 0) {
            count = atoi(optarg);
        } else {
            fprintf(stderr, "Usage: %s [-n COUNT]   (UBUS_SOCKET names the daemon's socket)\n", argv[0]);
            return 1;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    pid_t callee = fork();
    if (callee == 0)
        run_callee();
    double bus = bench_bus(count);
    kill(callee, SIGTERM);
    waitpid(callee, nullptr, 0);
    const char *sock = getenv("UBUS_SOCKET");
    std::string echo_path = std::string(sock ? sock : "/tmp/bus_bench") + ".echo";
    double echo = bench_echo(count, echo_path);
    printf("bus call round trips:  %10.0f /s  (%d calls)\n", bus, count);
    printf("unix echo round trips: %10.0f /s  (same %d requests' bytes)\n", echo, count);
    printf("ratio bus/echo:        %10.3f\n", bus / echo);
    return 0;
}
