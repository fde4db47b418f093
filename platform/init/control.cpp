#include "control.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "bus/loop.h"
#include "common/support.h"
#include "json_member.h"
#include "service.h"

namespace {

constexpr size_t max_request = 1 << 20;

// One connection: its request as it comes, then the reply, written as the
// client reads it, so that one that stops reading (a large `list`) holds
// up only itself.
struct client {
    fd_owner fd;
    loop_fd watch;
    std::string request;
    std::string reply;
    bool replying = false;
};

std::map<int, std::unique_ptr<client>> clients;  // by descriptor
loop_fd listener;

bool make_address(const char *path, sockaddr_un &sa)
{
    sa = sockaddr_un{};
    sa.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof sa.sun_path)
        return false;
    std::strcpy(sa.sun_path, path);
    return true;
}

std::string handle(const std::string &text)
{
    json_ptr req(json_tokener_parse(text.c_str()));
    json_ptr reply(json_object_new_object());
    json_object *data = json_object_new_object();
    int status = BUS_STATUS_INVALID_ARGUMENT;
    auto method = json_string_member(req.get(), "method");
    json_object *args = json_member(req.get(), "args");
    if (method && (!args || json_object_is_type(args, json_type_object)))
        status = service_call(method->c_str(), args, data);
    json_object_object_add(reply.get(), "status", json_object_new_int(status));
    json_object_object_add(reply.get(), "data", data);
    return json_object_to_json_string_ext(reply.get(), JSON_C_TO_STRING_PLAIN);
}

void drop(client &c)
{
    loop_fd_delete(&c.watch);
    clients.erase(c.fd.get());  // closes the descriptor
}

void on_writable(client &c)
{
    std::string &r = c.reply;
    while (!r.empty()) {
        ssize_t w = send(c.fd.get(), r.data(), r.size(), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN)
            return;
        if (w <= 0)
            break;
        r.erase(0, static_cast<size_t>(w));
    }
    drop(c);
}

void finish(client &c)
{
    c.reply = handle(c.request);
    c.request.clear();
    c.replying = true;
    loop_fd_add(&c.watch, LOOP_WRITE);
    on_writable(c);
}

void on_readable(client &c)
{
    char buf[4096];
    ssize_t n = read(c.fd.get(), buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n > 0) {
        c.request.append(buf, static_cast<size_t>(n));
        if (c.request.size() <= max_request)
            return;
    }
    if (n < 0 || c.request.size() > max_request) {
        drop(c);
        return;
    }
    finish(c);
}

// A callback may end its own client: nothing of it is used after that.
void on_client(client &c)
{
    if (c.replying)
        on_writable(c);
    else
        on_readable(c);
}

void on_listen(loop_fd *l, unsigned)
{
    int fd = accept4(l->fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    auto c = std::make_unique<client>();
    c->fd.reset(fd);
    c->watch.fd = fd;
    c->watch.cb = [raw = c.get()](loop_fd *, unsigned) { on_client(*raw); };
    loop_fd_add(&c->watch, LOOP_READ);
    clients[fd] = std::move(c);
}

}  // namespace

bool control_listen(const char *path)
{
    sockaddr_un sa;
    if (!make_address(path, sa))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    unlink(path);
    mode_t old = umask(077);  // the socket controls every service: root only
    int rc = bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    umask(old);
    if (rc != 0 || listen(fd, 16) != 0) {
        close(fd);
        return false;
    }
    listener.fd = fd;
    listener.cb = on_listen;
    loop_fd_add(&listener, LOOP_READ);
    return true;
}

int control_request(const char *path, const char *method, json_object *args, json_object **data)
{
    *data = nullptr;
    json_ptr req(json_object_new_object());
    json_object_object_add(req.get(), "method", json_object_new_string(method));
    json_object_object_add(req.get(), "args", args ? json_object_get(args) : json_object_new_object());
    const char *text = json_object_to_json_string_ext(req.get(), JSON_C_TO_STRING_PLAIN);

    sockaddr_un sa;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || !make_address(path, sa) || connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        if (fd >= 0)
            close(fd);
        return BUS_STATUS_CONNECTION_FAILED;
    }
    write_all(fd, text);
    shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            reply.append(buf, static_cast<size_t>(n));
    close(fd);
    json_ptr rep(json_tokener_parse(reply.c_str()));
    json_object *st = json_member(rep.get(), "status");
    if (!st)
        return BUS_STATUS_UNKNOWN_ERROR;
    if (json_object *d = json_member(rep.get(), "data"))
        *data = json_object_get(d);
    return json_object_get_int(st);
}

int control_call(const char *path, const char *method, const char *json_args)
{
    json_ptr args(json_args ? json_tokener_parse(json_args) : json_object_new_object());
    if (!args || !json_object_is_type(args.get(), json_type_object)) {
        std::fprintf(stderr, "procd: invalid JSON arguments\n");
        return BUS_STATUS_INVALID_ARGUMENT;
    }
    json_object *raw = nullptr;
    int status = control_request(path, method, args.get(), &raw);
    json_ptr data(raw);
    if (status == BUS_STATUS_CONNECTION_FAILED)
        std::fprintf(stderr, "procd: cannot reach the service manager at %s\n", path);
    else if (status == BUS_STATUS_UNKNOWN_ERROR && !data)
        std::fprintf(stderr, "procd: no reply from the service manager\n");
    if (data && json_object_object_length(data.get()) > 0)
        std::printf("%s\n",
                    json_object_to_json_string_ext(data.get(), JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_PRETTY_TAB));
    return status;
}
