// The web back end's calls to the other objects of the system bus, over bus
// connections that stay open, so that a page's bus call starts no `ubus`
// process. One JSON request line per connection on its socket, one answer
// line back:
//
//     {"object": "cellular", "method": "status", "args": {...}, "timeout": 20000}
//         -> {"status": 0, "data": {...}}     (data: the call's reply, if any)
//     {"list": true}
//         -> {"status": 0, "data": {"objects": ["cellular", ...]}}
//
// Every connection is answered by a thread of its own, so a slow callee
// holds up no other call; a thread takes an open bus connection from the
// pool (or opens one) and gives it back after the call. Nothing of a call
// stays behind but the open connection.
//
//     rpcd-buscall [SOCKET]      (default /var/run/rpcd-buscall.sock, mode 0600)
#include "bus/bus.h"
#include "common/support.h"
#include "lineio.h"

#include <json-c/json.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

const int request_timeout_ms = 5000;  // for the request line to arrive
const int default_call_timeout_ms = 20000;
const int max_call_timeout_ms = 120000;
const size_t max_idle = 8;   // open connections kept between calls
const int max_threads = 64;  // calls under way at once

std::mutex pool_mutex;
std::vector<bus_context *> idle;

std::mutex count_mutex;
std::condition_variable count_changed;
int running = 0;

bus_context *take_connection()
{
    {
        std::lock_guard<std::mutex> lock(pool_mutex);
        if (!idle.empty()) {
            bus_context *ctx = idle.back();
            idle.pop_back();
            return ctx;
        }
    }
    return bus_connect(nullptr);
}

// A connection whose last request failed on the connection itself is
// closed instead: the daemon may have restarted.
void give_back(bus_context *ctx, int status)
{
    if (status != BUS_STATUS_CONNECTION_FAILED) {
        std::lock_guard<std::mutex> lock(pool_mutex);
        if (idle.size() < max_idle) {
            idle.push_back(ctx);
            return;
        }
    }
    bus_free(ctx);
}

// One call; *data gets the first reply (a reference the caller owns).
int call(const char *object, const char *method, json_object *args, int timeout_ms, json_object **data)
{
    *data = nullptr;
    bus_context *ctx = take_connection();
    if (!ctx)
        return BUS_STATUS_CONNECTION_FAILED;
    uint32_t id;
    int status = bus_lookup_id(ctx, object, &id);
    if (status == BUS_STATUS_OK) {
        bus_msg msg(json_object_get(args));
        status = bus_invoke(
            ctx, id, method, &msg,
            [data](const bus_msg &reply) {
                if (!*data)
                    *data = json_object_get(bus_msg_json(reply));
            },
            timeout_ms);
    }
    give_back(ctx, status);
    return status;
}

int list(json_object **data)
{
    *data = nullptr;
    bus_context *ctx = take_connection();
    if (!ctx)
        return BUS_STATUS_CONNECTION_FAILED;
    std::vector<bus_object_info> objects;
    int status = bus_lookup(ctx, nullptr, &objects);
    give_back(ctx, status);
    if (status)
        return status;
    json_object *names = json_object_new_array();
    for (const bus_object_info &o : objects)
        json_object_array_add(names, json_object_new_string(o.name.c_str()));
    *data = json_object_new_object();
    json_object_object_add(*data, "objects", names);
    return BUS_STATUS_OK;
}

int answer(json_object *req, json_object **data)
{
    *data = nullptr;
    if (!req || !json_object_is_type(req, json_type_object))
        return BUS_STATUS_INVALID_COMMAND;
    json_object *v = nullptr;
    if (json_object_object_get_ex(req, "list", &v) && json_object_get_boolean(v))
        return list(data);
    json_object *object = nullptr, *method = nullptr, *args = nullptr;
    if (!json_object_object_get_ex(req, "object", &object) || !json_object_is_type(object, json_type_string) ||
        !json_object_object_get_ex(req, "method", &method) || !json_object_is_type(method, json_type_string))
        return BUS_STATUS_INVALID_ARGUMENT;
    if (json_object_object_get_ex(req, "args", &args) && !json_object_is_type(args, json_type_object))
        return BUS_STATUS_INVALID_ARGUMENT;
    json_ptr no_args;
    if (!args) {
        no_args.reset(json_object_new_object());
        args = no_args.get();
    }
    int timeout_ms = default_call_timeout_ms;
    if (json_object_object_get_ex(req, "timeout", &v) && json_object_is_type(v, json_type_int)) {
        int64_t t = json_object_get_int64(v);
        timeout_ms = t < 1 ? 1 : t > max_call_timeout_ms ? max_call_timeout_ms : int(t);
    }
    return call(json_object_get_string(object), json_object_get_string(method), args, timeout_ms, data);
}

void serve(fd_owner conn)
{
    std::string line;
    json_object *data = nullptr;
    int status = BUS_STATUS_INVALID_COMMAND;
    if (read_line(conn.get(), &line, steady_ms() + request_timeout_ms)) {
        json_ptr req(json_tokener_parse(line.c_str()));
        status = answer(req.get(), &data);
    }
    json_ptr reply(json_object_new_object());
    json_object_object_add(reply.get(), "status", json_object_new_int(status));
    if (data)
        json_object_object_add(reply.get(), "data", data);
    write_all(conn.get(), std::string(json_object_to_json_string_ext(reply.get(), JSON_C_TO_STRING_PLAIN)) + "\n");
}

int listen_on(const char *path)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(addr.sun_path))
        return -1;
    strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    unlink(path);
    // created without rights for others: only root's back end may ask
    mode_t old = umask(0177);
    int ret = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    umask(old);
    if (ret != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void done_one()
{
    std::lock_guard<std::mutex> lock(count_mutex);
    running--;
    count_changed.notify_one();
}

void *serve_thread(void *arg)
{
    serve(fd_owner(int(intptr_t(arg))));
    done_one();
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "/var/run/rpcd-buscall.sock";
    signal(SIGPIPE, SIG_IGN);
    fd_owner server(listen_on(path));
    if (!server) {
        fprintf(stderr, "rpcd-buscall: cannot listen on %s: %s\n", path, strerror(errno));
        return 1;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(count_mutex);
            count_changed.wait(lock, [] { return running < max_threads; });
            running++;
        }
        int fd = accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            done_one();
            if (err == EINTR || err == ECONNABORTED)
                continue;
            if (err == EMFILE || err == ENFILE) {
                usleep(10000);
                continue;
            }
            fprintf(stderr, "rpcd-buscall: accept: %s\n", strerror(err));
            return 1;
        }
        pthread_t t;
        if (pthread_create(&t, &attr, serve_thread, reinterpret_cast<void *>(intptr_t(fd))) != 0) {
            close(fd);
            done_one();
        }
    }
}
