// ubusd: the system bus daemon. Keeps the object registry and routes
// invokes to the client that registered the object and its answers back to
// the caller. Every socket is non-blocking with its own output buffer, so a
// client that does not read for a while (a service in a long update pass)
// only delays its own traffic.
#include "ubusd.h"

#include "common/support.h"
#include "wire.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// A client that lets this much output pile up is not reading at all.
constexpr size_t MAX_OUTPUT = 64u * 1024 * 1024;
// Forwarded invokes are forgotten this long after the caller gave up.
constexpr int64_t PENDING_GRACE_MS = 1000;

// One connection. Received bytes that do not yet make a whole frame wait in in; the unsent output
// is the part of out from out_pos on. Once dead is set it stays set, and the struct only waits to
// be destroyed.
struct client {
    uint32_t id = 0;
    fd_owner sock;
    loop_fd watch;
    std::string in;
    std::string out;
    size_t out_pos = 0;
    bool dead = false;
    bool dirty = false;  // has output not yet tried
};

// A registered object. Its owner is kept as a client id, not a pointer, so that a lookup through
// find_client notices when the client is gone.
struct object {
    uint32_t id = 0;
    std::string name;
    std::string type;
    json_ptr methods;  // wire form, as registered
    uint32_t owner = 0;
};

// Links a forwarded invoke, keyed by the daemon's own request number, to the caller and the seq
// the caller used. Both ends are ids, since either client may go before the answer comes.
struct pending {
    uint32_t caller = 0;
    uint32_t caller_seq = 0;
    uint32_t owner = 0;
    int64_t deadline = 0;  // 0: the caller waits for ever
};

// Everything the loop callbacks share. The names map is an index into objects, and both must
// change together: handle_add fills them and remove_object empties them.
struct daemon_state {
    fd_owner listener;
    loop_fd accept_watch;
    uid_t owner_uid = 0;
    uint32_t next_client = 1;
    uint32_t next_object = 1;
    uint32_t next_request = 1;
    std::map<uint32_t, std::unique_ptr<client>> clients;
    std::vector<std::unique_ptr<client>> graveyard;
    std::map<uint32_t, object> objects;
    std::map<std::string, uint32_t> names;
    std::map<uint32_t, pending> pendings;
    std::vector<uint32_t> dirty;
    loop_timeout sweep;
    loop_timeout bury;
};

// Points at the local state of ubusd_run and is valid only while that function runs.
daemon_state *state;

void drop_client(client *c);

// Sends until the buffer is empty or the socket is full, and watches for writability only while
// bytes remain. It can drop the client, so a caller that goes on using c must look at c->dead
// first.
void flush(client *c)
{
    while (c->out_pos < c->out.size()) {
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default
        // ends the process; here it becomes an ordinary error that drops this one client.
        ssize_t n = send(c->sock.get(), c->out.data() + c->out_pos, c->out.size() - c->out_pos, MSG_NOSIGNAL);
        if (n > 0) {
            c->out_pos += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        drop_client(c);
        return;
    }
    if (c->out_pos == c->out.size()) {
        c->out.clear();
        c->out_pos = 0;
        loop_fd_add(&c->watch, LOOP_READ);
    } else {
        // Sent bytes are cut off only in larger pieces, because each erase moves the whole
        // remainder to the front.
        if (c->out_pos > 65536) {
            c->out.erase(0, c->out_pos);
            c->out_pos = 0;
        }
        loop_fd_add(&c->watch, LOOP_READ | LOOP_WRITE);
    }
}

// Only buffers the message; flush_dirty does the sending. The limit is tested before appending, so
// the backlog can pass it by one message. A client over the limit is dropped here, which means any
// call that queues may end with its client dead.
void queue_msg(client *c, json_object *msg)
{
    if (c->dead)
        return;
    if (c->out.size() - c->out_pos > MAX_OUTPUT) {
        fprintf(stderr, "ubusd: client %u does not read, dropping it\n", c->id);
        drop_client(c);
        return;
    }
    c->out += wire_encode(msg);
    // Flushed once the frames of the current read are all handled, so that
    // a reply and its status leave in one write.
    if (!c->dirty) {
        // The flag keeps a client from being listed twice, however many messages it gets before
        // the next flush.
        c->dirty = true;
        state->dirty.push_back(c->id);
    }
}

void flush_dirty()
{
    // A flush can drop a client, and drop_client queues answers that append to state->dirty.
    // Working on a swapped-out list keeps this iteration valid.
    std::vector<uint32_t> ids;
    ids.swap(state->dirty);
    for (uint32_t id : ids) {
        auto it = state->clients.find(id);
        if (it == state->clients.end() || it->second->dead)
            continue;
        it->second->dirty = false;
        flush(it->second.get());
    }
}

// Builds a status message and copies the keys of the optional object into its top level, beside op
// and seq. The caller keeps its reference to that object.
void send_status(client *c, uint32_t seq, int status, json_object *extra_key_owner = nullptr)
{
    json_ptr msg(wire_new("status", seq));
    json_object_object_add(msg.get(), "status", json_object_new_int(status));
    if (extra_key_owner) {
        // json_object_object_add takes over the reference it is given, so the value gets an extra
        // one and stays valid in both objects.
        json_object_object_foreach(extra_key_owner, k, v) json_object_object_add(msg.get(), k, json_object_get(v));
    }
    queue_msg(c, msg.get());
}

client *find_client(uint32_t id)
{
    auto it = state->clients.find(id);
    return it == state->clients.end() || it->second->dead ? nullptr : it->second.get();
}

// The name has to be erased first, as it is read from the entry that the second erase destroys.
// Invokes already forwarded stay pending and can still be answered.
void remove_object(uint32_t id)
{
    auto it = state->objects.find(id);
    if (it == state->objects.end())
        return;
    state->names.erase(it->second.name);
    state->objects.erase(it);
}

// Takes a client out of every table, in an order that allows re-entry: send_status at the end may
// drop a further client through queue_msg. The struct itself survives the call, because functions
// up the stack, such as flush and read_client, still hold the pointer.
void drop_client(client *c)
{
    if (c->dead)
        return;
    c->dead = true;
    loop_fd_delete(&c->watch);
    uint32_t id = c->id;
    for (auto it = state->objects.begin(); it != state->objects.end();) {
        // Taken before the removal, which invalidates it but no other iterator of the map.
        auto next = std::next(it);
        if (it->second.owner == id)
            remove_object(it->first);
        it = next;
    }
    // Callers waiting on this client get an answer now rather than at their
    // time-out; answers owed to this client are dropped when they come.
    std::vector<pending> orphaned;
    // Removes requests in which the client is either side. A client that called its own object is
    // not listed as orphaned, since nobody is left to answer.
    for (auto it = state->pendings.begin(); it != state->pendings.end();) {
        if (it->second.owner == id && it->second.caller != id)
            orphaned.push_back(it->second);
        if (it->second.owner == id || it->second.caller == id)
            it = state->pendings.erase(it);
        else
            ++it;
    }
    auto it = state->clients.find(id);
    if (it != state->clients.end()) {
        // Moved, not destroyed: this may be running inside the client's own watch callback. The
        // bury timer frees it later from the loop.
        state->graveyard.push_back(std::move(it->second));
        state->clients.erase(it);
    }
    loop_timeout_set(&state->bury, 0);
    // Sent last, when the tables no longer mention the dropped client. The list is local, so a
    // nested drop cannot disturb it, and find_client passes over callers that went meanwhile.
    for (const pending &p : orphaned)
        if (client *caller = find_client(p.caller))
            send_status(caller, p.caller_seq, BUS_STATUS_NO_DATA);
}

// Registers an object for the sending client and returns the new id. An empty name or one already
// taken is refused, which keeps the names map one to one with the objects.
void handle_add(client *c, wire_msg &m)
{
    if (!*m.name || state->names.count(m.name)) {
        send_status(c, m.seq, BUS_STATUS_INVALID_ARGUMENT);
        return;
    }
    object o;
    // Ids count upwards and skip 0 on overflow: after 4294967295 comes 1.
    o.id = state->next_object++;
    if (state->next_object == 0)
        state->next_object = 1;
    o.name = m.name;
    o.type = m.type;
    // Takes a reference of its own, so the method list outlives the message it came in.
    o.methods.reset(json_object_get(m.methods));
    o.owner = c->id;
    state->names[o.name] = o.id;
    uint32_t id = o.id;
    state->objects.emplace(id, std::move(o));
    json_ptr extra(json_object_new_object());
    json_object_object_add(extra.get(), "id", json_object_new_int64(id));
    send_status(c, m.seq, BUS_STATUS_OK, extra.get());
}

// Only the client that registered an object may remove it; an unknown id and a foreign one get
// different statuses.
void handle_remove(client *c, wire_msg &m)
{
    auto it = state->objects.find(m.id);
    if (it == state->objects.end()) {
        send_status(c, m.seq, BUS_STATUS_NOT_FOUND);
        return;
    }
    if (it->second.owner != c->id) {
        send_status(c, m.seq, BUS_STATUS_PERMISSION_DENIED);
        return;
    }
    remove_object(m.id);
    send_status(c, m.seq, BUS_STATUS_OK);
}

// Answers with OK even when nothing matches, with an empty array; telling that apart is left to
// the caller. Without a name in the message the pattern is null and matches all objects.
void handle_lookup(client *c, wire_msg &m)
{
    json_ptr extra(json_object_new_object());
    json_object *arr = json_object_new_array();
    json_object_object_add(extra.get(), "objects", arr);
    for (const auto &[name, id] : state->names) {  // name order
        if (!wire_name_matches(m.name, name))
            continue;
        // at() throws if the name has no object, so it relies on the two maps being in step.
        const object &o = state->objects.at(id);
        json_object *e = json_object_new_object();
        json_object_object_add(e, "name", json_object_new_string(o.name.c_str()));
        json_object_object_add(e, "id", json_object_new_int64(o.id));
        json_object_object_add(e, "type", json_object_new_string(o.type.c_str()));
        // The answer shares the stored list through an added reference instead of copying it.
        json_object_object_add(e, "methods", json_object_get(o.methods.get()));
        json_object_array_add(arr, e);
    }
    send_status(c, m.seq, BUS_STATUS_OK, extra.get());
}

// Scans the list in wire form, as it was registered. Entries whose name is missing or not a string
// never match.
bool has_method(const object &o, const char *method)
{
    json_object *arr = o.methods.get();
    for (size_t i = 0; i < json_object_array_length(arr); i++) {
        json_object *name;
        if (json_object_object_get_ex(json_object_array_get_idx(arr, i), "name", &name) &&
            json_object_is_type(name, json_type_string) && strcmp(json_object_get_string(name), method) == 0)
            return true;
    }
    return false;
}

// Runs the one-second sweep only while requests are pending, so an idle daemon is not woken. An
// armed timer is left alone; otherwise steady traffic would keep pushing it back.
void arm_sweep()
{
    if (!state->sweep.pending && !state->pendings.empty())
        loop_timeout_set(&state->sweep, 1000);
}

// Forwards a call under a number of the daemon's own, because seqs are chosen by each client and
// can collide. If two callers both use seq 7, the owner might see 41 and 42, and handle_answer
// maps both back to 7.
void handle_invoke(client *c, wire_msg &m)
{
    auto it = state->objects.find(m.id);
    if (it == state->objects.end()) {
        send_status(c, m.seq, BUS_STATUS_NOT_FOUND);
        return;
    }
    const object &o = it->second;
    if (!has_method(o, m.method)) {
        send_status(c, m.seq, BUS_STATUS_METHOD_NOT_FOUND);
        return;
    }
    client *owner = find_client(o.owner);
    if (!owner) {
        send_status(c, m.seq, BUS_STATUS_NOT_FOUND);
        return;
    }
    uint32_t req = state->next_request++;
    if (state->next_request == 0)
        state->next_request = 1;
    pending p;
    p.caller = c->id;
    p.caller_seq = m.seq;
    p.owner = owner->id;
    // With a timeout of 5000 at clock 100000 the entry expires at 106000. A timeout of 0 or less
    // gives deadline 0, which the sweep skips.
    p.deadline = m.timeout > 0 ? steady_ms() + m.timeout + PENDING_GRACE_MS : 0;
    // Recorded before forwarding: if queue_msg drops the owner, drop_client finds this entry and
    // answers the caller.
    state->pendings[req] = p;
    arm_sweep();
    json_ptr fwd(wire_new("invoke", req));
    json_object_object_add(fwd.get(), "id", json_object_new_int64(m.id));
    json_object_object_add(fwd.get(), "method", json_object_new_string(m.method));
    json_object_object_add(fwd.get(), "data", json_object_get(m.data));
    queue_msg(owner, fwd.get());
}

// An answer from a callee: forwarded under the caller's seq, or dropped when
// the caller is gone or has given up.
void handle_answer(client *c, wire_msg &m)
{
    // The seq is the daemon's request number here. It counts only when it comes from the client
    // the request was sent to.
    auto it = state->pendings.find(m.seq);
    if (it == state->pendings.end() || it->second.owner != c->id)
        return;
    // Copied because the entry may be erased next. A status ends the request, while data leaves it
    // open for further data and the final status.
    pending p = it->second;
    if (m.op == WIRE_STATUS)
        state->pendings.erase(it);
    client *caller = find_client(p.caller);
    if (!caller)
        return;
    if (m.op == WIRE_STATUS) {
        send_status(caller, p.caller_seq, m.status);
        return;
    }
    json_ptr fwd(wire_new("data", p.caller_seq));
    json_object_object_add(fwd.get(), "data", json_object_get(m.data));
    queue_msg(caller, fwd.get());
}

void dispatch(client *c, wire_msg &m)
{
    switch (m.op) {
    case WIRE_ADD:
        handle_add(c, m);
        break;
    case WIRE_REMOVE:
        handle_remove(c, m);
        break;
    case WIRE_LOOKUP:
        handle_lookup(c, m);
        break;
    case WIRE_INVOKE:
        handle_invoke(c, m);
        break;
    case WIRE_DATA:
    case WIRE_STATUS:
        handle_answer(c, m);
        break;
    // The greeting goes from daemon to client; one coming the other way is accepted and ignored.
    case WIRE_HELLO:
        break;
    }
}

void read_client(client *c, unsigned events);

// Flushes after the read even if the client was dropped in it, since other clients may have output
// queued by its messages.
void on_client(client *c, unsigned events)
{
    read_client(c, events);
    flush_dirty();
}

void read_client(client *c, unsigned events)
{
    if (events & LOOP_WRITE) {
        flush(c);
        if (c->dead)
            return;
    }
    if (!(events & (LOOP_READ | LOOP_EOF | LOOP_ERROR)))
        return;
    // Sixteen rounds of this size allow at most 1 MiB per wake-up.
    char buf[65536];
    // Bounded per wake-up so that one busy client cannot starve the others.
    for (int round = 0; round < 16 && !c->dead; round++) {
        ssize_t n = read(c->sock.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // A result of 0 means the peer closed the connection; it is treated like a read error.
        if (n <= 0) {
            drop_client(c);
            return;
        }
        c->in.append(buf, size_t(n));
        size_t pos = 0;
        bool bad = false;
        // dispatch can drop this very client. The struct is still there in the graveyard, so
        // reading c->dead remains valid.
        while (!c->dead) {
            // A view into c->in, as is the reason that handled bytes are erased only after this
            // loop.
            std::string_view frame;
            int r = wire_next_frame(c->in, &pos, &frame);
            if (r == WIRE_MORE)
                break;
            wire_msg m;
            if (r == WIRE_BAD || !wire_decode(frame, &m)) {
                bad = true;
                break;
            }
            dispatch(c, m);
        }
        if (bad) {
            fprintf(stderr, "ubusd: bad message from client %u, dropping it\n", c->id);
            drop_client(c);
            return;
        }
        if (c->dead)
            return;
        // Keeps the start of an incomplete frame for the next read to complete.
        c->in.erase(0, pos);
        // A short read suggests the socket is drained, which saves a further call that would only
        // report EAGAIN.
        if (size_t(n) < sizeof buf)
            break;
    }
}

// Asks the kernel for the peer's user id and accepts only the daemon's own effective one. If the
// query fails, the peer is refused.
bool peer_allowed(int fd)
{
    ucred cred = {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == state->owner_uid;
}

void on_accept(loop_fd *, unsigned)
{
    // Takes all waiting connections in one wake-up and leaves when accept4 reports none left or
    // another error.
    for (;;) {
        int fd = accept4(state->listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (!peer_allowed(fd)) {
            close(fd);
            continue;
        }
        auto c = std::make_unique<client>();
        c->id = state->next_client++;
        c->sock.reset(fd);
        c->watch.fd = fd;
        // The callback captures the plain pointer. Moving the unique_ptr into the map does not
        // move the client, so it stays valid.
        client *raw = c.get();
        c->watch.cb = [raw](loop_fd *, unsigned ev) { on_client(raw, ev); };
        // Must come before the greeting, as flush_dirty finds clients through this map.
        state->clients[c->id] = std::move(c);
        loop_fd_add(&raw->watch, LOOP_READ);
        json_ptr hello(wire_new("hello", 0));
        json_object_object_add(hello.get(), "client", json_object_new_int64(raw->id));
        queue_msg(raw, hello.get());
        flush_dirty();
    }
}

// Only forgets expired requests and tells nobody; an answer that comes later finds no entry and is
// dropped by handle_answer.
void sweep_pendings(loop_timeout *)
{
    int64_t now = steady_ms();
    for (auto it = state->pendings.begin(); it != state->pendings.end();) {
        if (it->second.deadline && it->second.deadline <= now)
            it = state->pendings.erase(it);
        else
            ++it;
    }
    arm_sweep();
}

// True when a daemon answers on the socket at addr.
bool socket_alive(const sockaddr_un &addr)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A socket file whose daemon has gone refuses the connection, which marks it as stale.
    bool alive = connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return alive;
}

// Removes a stale socket of an earlier run, but neither a live one nor
// anything that is not a socket.
bool clear_path(const sockaddr_un &addr)
{
    const char *path = addr.sun_path;
    struct stat st;
    // lstat looks at a symbolic link itself, so a link is reported as not a socket instead of
    // being followed. A missing path is the normal first start and counts as success.
    if (lstat(path, &st) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode)) {
        fprintf(stderr, "ubusd: %s exists and is not a socket\n", path);
        return false;
    }
    if (socket_alive(addr)) {
        fprintf(stderr, "ubusd: another daemon is serving %s\n", path);
        return false;
    }
    return unlink(path) == 0;
}

}  // namespace

int ubusd_listen(const char *path)
{
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // Equality is refused too, because the terminating NUL needs a place in sun_path.
    if (strlen(path) >= sizeof addr.sun_path) {
        fprintf(stderr, "ubusd: socket path too long\n");
        return -1;
    }
    strcpy(addr.sun_path, path);
    if (!clear_path(addr))
        return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Owner only from the first moment the name exists.
    mode_t old = umask(0177);
    // bind creates the file with 0777 less the mask, and 0777 without 0177 is 0600. The mask
    // belongs to the whole process, so it is restored directly afterwards.
    int r = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    umask(old);
    if (r != 0 || chmod(path, 0600) != 0 || listen(fd, 64) != 0) {
        fprintf(stderr, "ubusd: cannot listen on %s: %s\n", path, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

// Takes ownership of the descriptor and returns what loop_run returns. The state lives on this
// stack frame, so all watches and timers that refer to it are taken out of the loop before
// returning.
int ubusd_run(int listen_fd)
{
    daemon_state st;
    state = &st;
    st.listener.reset(listen_fd);
    st.owner_uid = geteuid();
    st.accept_watch.fd = listen_fd;
    st.accept_watch.cb = on_accept;
    st.sweep.cb = sweep_pendings;
    // Runs from the loop, when no function further up the stack still uses a dropped client.
    st.bury.cb = [](loop_timeout *) { state->graveyard.clear(); };
    loop_fd_add(&st.accept_watch, LOOP_READ);
    int ret = loop_run();
    // The watches are members of the clients, so they leave the loop before st destroys them.
    for (auto &[id, c] : st.clients)
        loop_fd_delete(&c->watch);
    loop_fd_delete(&st.accept_watch);
    loop_timeout_cancel(&st.sweep);
    loop_timeout_cancel(&st.bury);
    state = nullptr;
    return ret;
}
