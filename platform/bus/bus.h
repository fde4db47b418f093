// Client library of the system bus.
//
// A daemon connects, adds the connection to the event loop, registers its
// objects with their method tables and runs the loop; requests for its
// objects are dispatched to the handlers from the loop. A caller looks an
// object up by name and invokes a method synchronously: bus_invoke() blocks
// until the final status or the time-out, and the reply callback runs inside
// it. Late replies to a call that already timed out are dropped. Requests
// for this client's own objects that arrive during a call are kept and
// handled by the loop afterwards.
//
//     bus_context *ctx = bus_connect(nullptr);
//     if (!ctx) { fprintf(stderr, "Failed to connect to ubus\n"); return 255; }
//     bus_add_to_loop(ctx);
//     static bus_method methods[] = { {"status", handle_status, {}} };
//     static bus_object obj("cellular", "cellular", methods, 1);
//     int ret = bus_add_object(ctx, &obj);
//     if (ret) fprintf(stderr, "Failed to add object: %s\n", bus_strerror(ret));
//     loop_run();
//     bus_free(ctx);
#pragma once

#include "bus/loop.h"
#include "bus/msg.h"
#include "bus/status.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The platform's socket; UBUS_SOCKET in the environment overrides it.
#define BUS_DEFAULT_SOCKET "/var/run/ubus.sock"
// Largest message on the wire (JSON text); longer ones are refused.
#define BUS_MAX_MSG (1024 * 1024)

struct bus_context;

// Identifies one request to a handler. Copy it (bus_defer_request) to answer
// after the handler has returned.
struct bus_request_data {
    uint32_t object = 0;
    uint32_t seq = 0;       // the daemon's number of the request
    bool deferred = false;  // set by bus_defer_request
    bool replied = false;   // owned by the library
};

struct bus_object;

using bus_handler = std::function<int(bus_context *ctx, bus_object *obj, bus_request_data *req, const char *method,
                                      const bus_msg &msg)>;

// One argument of a method, for `ubus -v list` (it is not enforced).
struct bus_policy {
    std::string name;
    bus_type type;
};

struct bus_method {
    std::string name;
    bus_handler handler;
    std::vector<bus_policy> policy;
};

struct bus_object {
    std::string name;
    std::string type;  // object type name (informational)
    std::vector<bus_method> methods;
    uint32_t id = 0;  // set by bus_add_object

    bus_object() = default;
    bus_object(std::string n, std::string t, const bus_method *m, size_t count)
        : name(std::move(n)), type(std::move(t)), methods(m, m + count)
    {
    }
    bus_object(std::string n, std::string t, std::vector<bus_method> m)
        : name(std::move(n)), type(std::move(t)), methods(std::move(m))
    {
    }
};

// What bus_lookup() reports about each registered object.
struct bus_object_info {
    std::string name;
    uint32_t id = 0;
    std::string type;
    std::vector<bus_method> methods;  // names and policies; no handlers
};

// Connects to the daemon: path, else $UBUS_SOCKET, else BUS_DEFAULT_SOCKET.
// Returns nullptr when there is no daemon or it refuses this peer.
bus_context *bus_connect(const char *path);
// Closes the connection; the daemon drops this client's objects.
void bus_free(bus_context *ctx);
// The connection's descriptor (for tests and tools).
int bus_fd(const bus_context *ctx);

// Watches the connection from the event loop, so requests reach the
// handlers. When the connection is lost the loop ends (loop_end()), unless
// bus_set_connection_lost() installed another callback.
void bus_add_to_loop(bus_context *ctx);
void bus_set_connection_lost(bus_context *ctx, std::function<void(bus_context *)> cb);

// Registers obj (which must outlive the registration). Returns 0, or
// BUS_STATUS_INVALID_ARGUMENT when the name is taken or empty,
// BUS_STATUS_CONNECTION_FAILED when the daemon is gone.
int bus_add_object(bus_context *ctx, bus_object *obj);
int bus_remove_object(bus_context *ctx, bus_object *obj);

// Id of the object named exactly `name`: 0, or BUS_STATUS_NOT_FOUND.
int bus_lookup_id(bus_context *ctx, const char *name, uint32_t *id);
// Objects whose name matches the pattern (nullptr = all; a trailing '*'
// matches any rest), in name order. Returns 0 or a status.
int bus_lookup(bus_context *ctx, const char *pattern, std::vector<bus_object_info> *out);

// Reply data of one call: runs inside bus_invoke() for each reply message.
using bus_data_handler = std::function<void(const bus_msg &msg)>;

// Calls method of object id with args (nullptr = no arguments) and waits at
// most timeout_ms (<= 0: no limit). Returns the handler's status, or
// BUS_STATUS_NOT_FOUND (no such object), BUS_STATUS_METHOD_NOT_FOUND,
// BUS_STATUS_TIMEOUT, BUS_STATUS_NO_DATA (callee went away before answering),
// BUS_STATUS_INVALID_ARGUMENT (args over BUS_MAX_MSG),
// BUS_STATUS_CONNECTION_FAILED. Nothing else of the loop runs meanwhile.
int bus_invoke(bus_context *ctx, uint32_t id, const char *method, const bus_msg *args, const bus_data_handler &cb,
               int timeout_ms);

// Sends one reply message for a request (from its handler, or later for a
// deferred one). Returns 0 or a status (BUS_STATUS_INVALID_ARGUMENT for a
// message over BUS_MAX_MSG, which is not sent).
int bus_send_reply(bus_context *ctx, bus_request_data *req, const bus_msg &msg);
// Keeps the request open after the handler returns: the handler's return
// value is then not sent; copy *req into `out` and finish it with
// bus_complete_deferred_request() (exactly once).
void bus_defer_request(bus_context *ctx, bus_request_data *req, bus_request_data *out);
void bus_complete_deferred_request(bus_context *ctx, bus_request_data *req, int status);
