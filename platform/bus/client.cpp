// Client side of the bus. Requests of this client (add, lookup, invoke...)
// are synchronous: write the frame, then read until the status frame with
// the same seq. Invokes for our own objects that arrive meanwhile are queued
// and handled from the event loop; answers with another seq are late
// answers to requests that gave up, and are dropped.
#include "bus/bus.h"

#include "common/support.h"
#include "wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

struct bus_context {
    fd_owner fd;
    bool dead = false;
    uint32_t seq = 0;
    std::string in;
    size_t in_pos = 0;
    std::deque<wire_msg> queued;  // invokes to handle from the loop
    std::map<uint32_t, bus_object *> objects;
    loop_fd watch;
    loop_timeout queue_timer;  // runs the queued invokes
    std::function<void(bus_context *)> connection_lost;
    bool in_loop = false;
    // While a handler runs, its replies are collected and leave together
    // with the status in one write.
    bool batching = false;
    std::string out;
};

namespace {

void mark_dead(bus_context *ctx)
{
    if (ctx->dead)
        return;
    ctx->dead = true;
    if (ctx->watch.registered)
        loop_fd_delete(&ctx->watch);
    loop_timeout_cancel(&ctx->queue_timer);
    if (ctx->in_loop) {
        if (ctx->connection_lost)
            ctx->connection_lost(ctx);
        else
            loop_end();
    }
}

// Writes all of bytes; the daemon reads promptly, so waiting is short.
int send_bytes(bus_context *ctx, const std::string &bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = send(ctx->fd.get(), bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p = {ctx->fd.get(), POLLOUT, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) {
                mark_dead(ctx);
                return BUS_STATUS_CONNECTION_FAILED;
            }
            continue;
        }
        mark_dead(ctx);
        return BUS_STATUS_CONNECTION_FAILED;
    }
    return BUS_STATUS_OK;
}

// The framed message, or an empty text when it is over the bus's limit
// (the daemon would end the connection on it).
std::string encode_checked(json_object *msg)
{
    std::string frame = wire_encode(msg);
    if (frame.size() - 4 > BUS_MAX_MSG)
        frame.clear();
    return frame;
}

// Sends msg now, behind whatever a running handler has collected.
int send_now(bus_context *ctx, json_object *msg)
{
    if (ctx->dead)
        return BUS_STATUS_CONNECTION_FAILED;
    std::string frame = encode_checked(msg);
    if (frame.empty())
        return BUS_STATUS_INVALID_ARGUMENT;
    std::string bytes = std::move(ctx->out);
    ctx->out.clear();
    bytes += frame;
    return send_bytes(ctx, bytes);
}

// Sends msg, or collects it while a handler runs.
int send_frame(bus_context *ctx, json_object *msg)
{
    if (ctx->dead)
        return BUS_STATUS_CONNECTION_FAILED;
    if (ctx->batching) {
        std::string frame = encode_checked(msg);
        if (frame.empty())
            return BUS_STATUS_INVALID_ARGUMENT;
        ctx->out += frame;
        return BUS_STATUS_OK;
    }
    return send_now(ctx, msg);
}

// Reads what is there. Returns false when the connection is gone.
bool fill(bus_context *ctx)
{
    char buf[65536];
    for (;;) {
        ssize_t n = read(ctx->fd.get(), buf, sizeof buf);
        if (n > 0) {
            ctx->in.append(buf, size_t(n));
            if (size_t(n) < sizeof buf)
                return true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        return false;
    }
}

// Next decoded frame from the input, or an empty pointer when none is whole.
// A broken frame ends the connection: the stream cannot be resynchronised.
bool next_msg(bus_context *ctx, wire_msg *m, bool *have)
{
    *have = false;
    std::string_view frame;
    int r = wire_next_frame(ctx->in, &ctx->in_pos, &frame);
    if (r == WIRE_MORE) {
        if (ctx->in_pos > 0) {
            ctx->in.erase(0, ctx->in_pos);
            ctx->in_pos = 0;
        }
        return true;
    }
    if (r == WIRE_BAD || !wire_decode(frame, m))
        return false;
    *have = true;
    return true;
}

void send_status(bus_context *ctx, uint32_t seq, int status)
{
    json_ptr msg(wire_new("status", seq));
    json_object_object_add(msg.get(), "status", json_object_new_int(status));
    send_frame(ctx, msg.get());
}

void flush_out(bus_context *ctx)
{
    std::string frames = std::move(ctx->out);
    ctx->out.clear();
    if (!ctx->dead)
        send_bytes(ctx, frames);
}

void handle_invoke(bus_context *ctx, wire_msg &m)
{
    auto it = ctx->objects.find(m.id);
    if (it == ctx->objects.end()) {
        send_status(ctx, m.seq, BUS_STATUS_NOT_FOUND);
        return;
    }
    bus_object *obj = it->second;
    const bus_method *method = nullptr;
    for (const bus_method &e : obj->methods)
        if (e.name == m.method)
            method = &e;
    if (!method || !method->handler) {
        send_status(ctx, m.seq, BUS_STATUS_METHOD_NOT_FOUND);
        return;
    }
    bus_request_data req;
    req.object = m.id;
    req.seq = m.seq;
    json_object_get(m.data);
    bus_msg args(m.data);
    // Copy the handler: it may remove its own object while it runs.
    bus_handler handler = method->handler;
    std::string name = method->name;
    ctx->batching = true;
    int ret = handler(ctx, obj, &req, name.c_str(), args);
    ctx->batching = false;
    if (!req.deferred)
        send_status(ctx, m.seq, ret);
    else if (!ctx->out.empty())
        flush_out(ctx);
}

void run_queued(bus_context *ctx)
{
    while (!ctx->queued.empty() && !ctx->dead) {
        wire_msg m = std::move(ctx->queued.front());
        ctx->queued.pop_front();
        handle_invoke(ctx, m);
    }
}

void schedule_queued(bus_context *ctx)
{
    if (ctx->in_loop && !ctx->queued.empty() && !ctx->dead)
        loop_timeout_set(&ctx->queue_timer, 0);
}

void on_readable(bus_context *ctx)
{
    if (!fill(ctx)) {
        mark_dead(ctx);
        return;
    }
    for (;;) {
        wire_msg m;
        bool have;
        if (!next_msg(ctx, &m, &have)) {
            mark_dead(ctx);
            return;
        }
        if (!have)
            break;
        if (m.op == WIRE_INVOKE) {
            ctx->queued.push_back(std::move(m));
        }
        // Anything else arriving outside a request is a late answer.
    }
    run_queued(ctx);
}

// Runs one request: sends msg and reads up to its status frame. Data frames
// of the request go to on_data. Returns the status; *status_msg gets the
// status frame when asked for.
int transact(bus_context *ctx, json_object *msg, uint32_t seq, int timeout_ms, const bus_data_handler *on_data,
             json_ptr *status_msg)
{
    // A request from inside a handler goes out at once, with the replies the
    // handler has made so far ahead of it.
    int ret = send_now(ctx, msg);
    if (ret)
        return ret;
    int64_t deadline = timeout_ms > 0 ? steady_ms() + timeout_ms : INT64_MAX;
    for (;;) {
        wire_msg m;
        bool have;
        if (!next_msg(ctx, &m, &have)) {
            mark_dead(ctx);
            return BUS_STATUS_CONNECTION_FAILED;
        }
        if (have) {
            if (m.op == WIRE_INVOKE) {
                ctx->queued.push_back(std::move(m));
                continue;
            }
            if (m.seq != seq)
                continue;  // late answer of an earlier request
            if (m.op == WIRE_DATA) {
                if (on_data && *on_data) {
                    json_object_get(m.data);
                    bus_msg data(m.data);
                    (*on_data)(data);
                }
                continue;
            }
            if (m.op == WIRE_STATUS) {
                if (status_msg)
                    *status_msg = std::move(m.root);
                return m.status;
            }
            continue;
        }
        int64_t left = deadline - steady_ms();
        if (left <= 0)
            return BUS_STATUS_TIMEOUT;
        pollfd p = {ctx->fd.get(), POLLIN, 0};
        int n = poll(&p, 1, left > INT_MAX ? -1 : int(left));
        if (n < 0 && errno != EINTR) {
            mark_dead(ctx);
            return BUS_STATUS_CONNECTION_FAILED;
        }
        if (n > 0 && !fill(ctx)) {
            mark_dead(ctx);
            return BUS_STATUS_CONNECTION_FAILED;
        }
    }
}

int simple_request(bus_context *ctx, json_object *msg, int timeout_ms, json_ptr *status_msg)
{
    uint32_t seq = uint32_t(json_object_get_int64(json_object_object_get(msg, "seq")));
    int ret = transact(ctx, msg, seq, timeout_ms, nullptr, status_msg);
    schedule_queued(ctx);
    return ret;
}

uint32_t next_seq(bus_context *ctx)
{
    if (++ctx->seq == 0)
        ctx->seq = 1;
    return ctx->seq;
}

// Bus housekeeping requests are answered by the daemon itself at once.
constexpr int HOUSEKEEPING_TIMEOUT_MS = 30000;

}  // namespace

bus_context *bus_connect(const char *path)
{
    if (!path || !*path) {
        const char *env = getenv("UBUS_SOCKET");
        path = env && *env ? env : BUS_DEFAULT_SOCKET;
    }
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof addr.sun_path)
        return nullptr;
    strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto *ctx = new bus_context;
    ctx->fd.reset(fd);
    ctx->watch.fd = fd;
    ctx->watch.cb = [ctx](loop_fd *, unsigned) { on_readable(ctx); };
    ctx->queue_timer.cb = [ctx](loop_timeout *) { run_queued(ctx); };
    // The daemon greets an accepted peer; a refused one is just closed.
    int64_t deadline = steady_ms() + 5000;
    for (;;) {
        wire_msg m;
        bool have;
        if (!next_msg(ctx, &m, &have))
            break;
        if (have) {
            if (m.op == WIRE_HELLO)
                return ctx;
            break;
        }
        int64_t left = deadline - steady_ms();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || (poll(&p, 1, int(left)) < 0 && errno != EINTR) || !fill(ctx))
            break;
    }
    bus_free(ctx);
    return nullptr;
}

void bus_free(bus_context *ctx)
{
    if (!ctx)
        return;
    if (ctx->watch.registered)
        loop_fd_delete(&ctx->watch);
    loop_timeout_cancel(&ctx->queue_timer);
    delete ctx;
}

int bus_fd(const bus_context *ctx)
{
    return ctx->fd.get();
}

void bus_add_to_loop(bus_context *ctx)
{
    ctx->in_loop = true;
    if (!ctx->dead)
        loop_fd_add(&ctx->watch, LOOP_READ);
    schedule_queued(ctx);
}

void bus_set_connection_lost(bus_context *ctx, std::function<void(bus_context *)> cb)
{
    ctx->connection_lost = std::move(cb);
}

int bus_add_object(bus_context *ctx, bus_object *obj)
{
    if (obj->name.empty() || obj->name.find('\0') != std::string::npos)
        return BUS_STATUS_INVALID_ARGUMENT;
    json_ptr msg(wire_new("add", next_seq(ctx)));
    json_object_object_add(msg.get(), "name", json_object_new_string(obj->name.c_str()));
    json_object_object_add(msg.get(), "type", json_object_new_string(obj->type.c_str()));
    json_object_object_add(msg.get(), "methods", wire_methods(obj->methods));
    json_ptr reply;
    int ret = simple_request(ctx, msg.get(), HOUSEKEEPING_TIMEOUT_MS, &reply);
    if (ret)
        return ret;
    uint32_t id = uint32_t(json_object_get_int64(json_object_object_get(reply.get(), "id")));
    if (!id)
        return BUS_STATUS_UNKNOWN_ERROR;
    obj->id = id;
    ctx->objects[id] = obj;
    return BUS_STATUS_OK;
}

int bus_remove_object(bus_context *ctx, bus_object *obj)
{
    if (!ctx->objects.count(obj->id))
        return BUS_STATUS_NOT_FOUND;
    json_ptr msg(wire_new("remove", next_seq(ctx)));
    json_object_object_add(msg.get(), "id", json_object_new_int64(obj->id));
    int ret = simple_request(ctx, msg.get(), HOUSEKEEPING_TIMEOUT_MS, nullptr);
    if (ret == BUS_STATUS_OK || ret == BUS_STATUS_NOT_FOUND) {
        ctx->objects.erase(obj->id);
        obj->id = 0;
    }
    return ret;
}

int bus_lookup(bus_context *ctx, const char *pattern, std::vector<bus_object_info> *out)
{
    json_ptr msg(wire_new("lookup", next_seq(ctx)));
    if (pattern)
        json_object_object_add(msg.get(), "name", json_object_new_string(pattern));
    json_ptr reply;
    int ret = simple_request(ctx, msg.get(), HOUSEKEEPING_TIMEOUT_MS, &reply);
    if (ret)
        return ret;
    out->clear();
    json_object *objs = nullptr;
    if (!json_object_object_get_ex(reply.get(), "objects", &objs) || !json_object_is_type(objs, json_type_array))
        return BUS_STATUS_OK;
    for (size_t i = 0; i < json_object_array_length(objs); i++) {
        json_object *e = json_object_array_get_idx(objs, i);
        json_object *v;
        bus_object_info info;
        if (json_object_object_get_ex(e, "name", &v))
            info.name = json_object_get_string(v);
        if (json_object_object_get_ex(e, "type", &v))
            info.type = json_object_get_string(v);
        if (json_object_object_get_ex(e, "id", &v))
            info.id = uint32_t(json_object_get_int64(v));
        if (json_object_object_get_ex(e, "methods", &v))
            info.methods = wire_parse_methods(v);
        out->push_back(std::move(info));
    }
    return BUS_STATUS_OK;
}

int bus_lookup_id(bus_context *ctx, const char *name, uint32_t *id)
{
    if (!name || !*name || strchr(name, '*'))
        return BUS_STATUS_INVALID_ARGUMENT;
    std::vector<bus_object_info> found;
    int ret = bus_lookup(ctx, name, &found);
    if (ret)
        return ret;
    for (const bus_object_info &o : found) {
        if (o.name == name) {
            *id = o.id;
            return BUS_STATUS_OK;
        }
    }
    return BUS_STATUS_NOT_FOUND;
}

int bus_invoke(bus_context *ctx, uint32_t id, const char *method, const bus_msg *args, const bus_data_handler &cb,
               int timeout_ms)
{
    if (!method || !*method)
        return BUS_STATUS_INVALID_ARGUMENT;
    uint32_t seq = next_seq(ctx);
    json_ptr msg(wire_new("invoke", seq));
    json_object_object_add(msg.get(), "id", json_object_new_int64(id));
    json_object_object_add(msg.get(), "method", json_object_new_string(method));
    json_object *data = nullptr;
    if (args)
        json_object_deep_copy(bus_msg_json(*args), &data, nullptr);
    json_object_object_add(msg.get(), "data", data ? data : json_object_new_object());
    if (timeout_ms > 0)
        json_object_object_add(msg.get(), "timeout", json_object_new_int(timeout_ms));
    int ret = transact(ctx, msg.get(), seq, timeout_ms, &cb, nullptr);
    schedule_queued(ctx);
    return ret;
}

int bus_send_reply(bus_context *ctx, bus_request_data *req, const bus_msg &msg)
{
    if (req->replied)
        return BUS_STATUS_INVALID_ARGUMENT;
    json_ptr frame(wire_new("data", req->seq));
    json_object *data = nullptr;
    if (json_object_deep_copy(bus_msg_json(msg), &data, nullptr) != 0)
        return BUS_STATUS_UNKNOWN_ERROR;
    json_object_object_add(frame.get(), "data", data);
    return send_frame(ctx, frame.get());
}

void bus_defer_request(bus_context *, bus_request_data *req, bus_request_data *out)
{
    req->deferred = true;
    *out = *req;
    out->deferred = true;
}

void bus_complete_deferred_request(bus_context *ctx, bus_request_data *req, int status)
{
    if (req->replied)
        return;
    req->replied = true;
    send_status(ctx, req->seq, status);
}
