// Puts the web back end's objects on the system bus: `session`, `uci`,
// `file` and every executable plugin, so that `ubus call luci ...` from a
// shell reaches the same sessions and plugins as the pages do. Each bus
// request is passed to the back end's socket as it stands (not as a page
// call: the bus already admits only root peers) and its answer returned.
//
//     rpcd-bus [RPCD_SOCKET]      (default /var/run/rpcd.sock)
#include "bus/bus.h"
#include "common/support.h"

#include <json-c/json.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <list>
#include <string>

namespace {

const char *rpcd_socket = "/var/run/rpcd.sock";
const int rpcd_timeout_ms = 30000;
const char *null_sid = "00000000000000000000000000000000";

bool write_all(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = write(fd, s.data() + off, s.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        off += size_t(n);
    }
    return true;
}

// One request line to the back end, one answer line back; "" on failure.
std::string rpcd_exchange(const std::string &request)
{
    fd_owner fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return "";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (strlen(rpcd_socket) >= sizeof(addr.sun_path))
        return "";
    strcpy(addr.sun_path, rpcd_socket);
    if (connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
        return "";
    if (!write_all(fd.get(), request + "\n"))
        return "";
    std::string reply;
    char buf[16384];
    time_t deadline = time(nullptr) + rpcd_timeout_ms / 1000;
    while (reply.find('\n') == std::string::npos) {
        pollfd p{fd.get(), POLLIN, 0};
        int left = int(deadline - time(nullptr)) * 1000;
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return "";
        ssize_t n = read(fd.get(), buf, sizeof(buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(buf, size_t(n));
    }
    return reply;
}

// Asks the back end; returns the bus status and fills `data` (owned by the
// caller) with its reply table, if any.
int rpcd_call(const char *object, const char *method, json_object *args, json_object **data)
{
    *data = nullptr;
    json_ptr req(json_object_new_object());
    json_object *a = args ? json_object_get(args) : json_object_new_object();
    const char *sid = null_sid;
    json_object *s = nullptr;
    if (json_object_object_get_ex(a, "ubus_rpc_session", &s) && json_object_is_type(s, json_type_string))
        sid = json_object_get_string(s);
    json_object_object_add(req.get(), "sid", json_object_new_string(sid));
    json_object_object_add(req.get(), "object", json_object_new_string(object));
    json_object_object_add(req.get(), "method", json_object_new_string(method));
    json_object_object_add(req.get(), "args", a);
    json_object_object_add(req.get(), "relay", json_object_new_boolean(0));
    std::string line = rpcd_exchange(json_object_to_json_string_ext(req.get(), JSON_C_TO_STRING_PLAIN));
    if (line.empty())
        return BUS_STATUS_CONNECTION_FAILED;
    json_ptr reply(json_tokener_parse(line.c_str()));
    json_object *st = nullptr, *d = nullptr;
    if (!reply || !json_object_object_get_ex(reply.get(), "status", &st))
        return BUS_STATUS_UNKNOWN_ERROR;
    int status = json_object_get_int(st);
    if (status < 0)
        status = BUS_STATUS_PERMISSION_DENIED;
    if (json_object_object_get_ex(reply.get(), "data", &d) && json_object_is_type(d, json_type_object))
        *data = json_object_get(d);
    return status;
}

int forward(bus_context *ctx, bus_object *obj, bus_request_data *req, const char *method, const bus_msg &msg)
{
    json_object *data = nullptr;
    int status = rpcd_call(obj->name.c_str(), method, bus_msg_json(msg), &data);
    json_ptr owned(data);
    if (status == BUS_STATUS_OK && data) {
        bus_msg reply(json_object_get(data));
        bus_send_reply(ctx, req, reply);
    }
    return status;
}

// The back end's objects and their methods, waiting a while for it to start.
json_object *rpcd_objects()
{
    for (int i = 0; i < 100; i++) {
        std::string line = rpcd_exchange("{\"list\":true}");
        if (!line.empty()) {
            json_ptr r(json_tokener_parse(line.c_str()));
            json_object *d = nullptr;
            if (r && json_object_object_get_ex(r.get(), "data", &d) && json_object_is_type(d, json_type_object))
                return json_object_get(d);
        }
        usleep(100000);
    }
    return nullptr;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1)
        rpcd_socket = argv[1];
    json_ptr objects(rpcd_objects());
    if (!objects) {
        fprintf(stderr, "rpcd-bus: no answer from %s\n", rpcd_socket);
        return 1;
    }
    bus_context *ctx = bus_connect(nullptr);
    if (!ctx) {
        fprintf(stderr, "Failed to connect to ubus\n");
        return 255;
    }
    loop_init();
    bus_add_to_loop(ctx);
    std::list<bus_object> registered;  // stable addresses for the registration
    json_object_object_foreach(objects.get(), name, methods)
    {
        if (!json_object_is_type(methods, json_type_object))
            continue;
        std::vector<bus_method> list;
        json_object_object_foreach(methods, mname, margs)
        {
            bus_method m{mname, forward, {}};
            if (json_object_is_type(margs, json_type_object)) {
                json_object_object_foreach(margs, aname, sample)
                {
                    m.policy.push_back({aname, bus_type_of(sample)});
                }
            }
            list.push_back(std::move(m));
        }
        registered.emplace_back(name, name, std::move(list));
        int ret = bus_add_object(ctx, &registered.back());
        if (ret)
            fprintf(stderr, "rpcd-bus: object %s: %s\n", name, bus_strerror(ret));
    }
    loop_run();
    bus_free(ctx);
    return 0;
}
