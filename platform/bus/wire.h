// The bus's wire format, shared by the daemon and the client library.
//
// Every message is a frame: a 4-byte big-endian length, then that many bytes
// of JSON text holding one object with at least "op" (text) and "seq"
// (request number). The ops:
//   hello  daemon -> client once the peer is accepted
//   add    {name, type, methods: [{name, policy: {arg: type}}]}   -> status {id}
//   remove {id}                                                   -> status
//   lookup {name?: pattern}                    -> status {objects: [...]}
//   invoke {id, method, data: {...}, timeout?} -> data* then status
//   data   {data: {...}}   one reply message of a request
//   status {status: n}     the end of a request
// The caller's seq numbers its own requests; the daemon renumbers the
// invokes it forwards and maps the callee's answers back.
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "bus/bus.h"
#include "common/support.h"

enum wire_op {
    WIRE_HELLO,
    WIRE_ADD,
    WIRE_REMOVE,
    WIRE_LOOKUP,
    WIRE_INVOKE,
    WIRE_DATA,
    WIRE_STATUS,
};

// One decoded message; the pointers borrow from `root`.
struct wire_msg {
    json_ptr root;
    wire_op op = WIRE_HELLO;
    uint32_t seq = 0;
    uint32_t id = 0;                 // object id (add reply, remove, invoke)
    int status = 0;                  // status
    int timeout = 0;                 // invoke: the caller's time-out in ms, 0 = none
    const char *name = "";           // add, lookup
    const char *type = "";           // add
    const char *method = "";         // invoke
    json_object *data = nullptr;     // invoke, data: a table (never null)
    json_object *methods = nullptr;  // add: array
    json_object *objects = nullptr;  // lookup reply: array
};

enum { WIRE_BAD = -1, WIRE_MORE = 0, WIRE_FRAME = 1 };

// Senders keep every frame within BUS_MAX_MSG; receivers allow a little more
// because the daemon re-wraps a callee's reply under the caller's seq.
constexpr size_t WIRE_MAX_FRAME = BUS_MAX_MSG + 4096;

// Looks for a whole frame at in[*pos...]: WIRE_FRAME with the body in
// `frame` and *pos moved past it, WIRE_MORE when it is incomplete, WIRE_BAD
// when the length is 0 or over WIRE_MAX_FRAME.
int wire_next_frame(std::string_view in, size_t *pos, std::string_view *frame);

// Decodes and checks a frame body: false when it is not JSON, not an
// object, has an unknown op or lacks a member its op needs.
bool wire_decode(std::string_view frame, wire_msg *out);

// Frames a message object (the caller keeps its reference).
std::string wire_encode(json_object *msg);

// A new message object {"op": op, "seq": seq}.
json_object *wire_new(const char *op, uint32_t seq);

// Method table <-> wire form ([{name, policy: {arg: type name}}]).
json_object *wire_methods(const std::vector<bus_method> &methods);
std::vector<bus_method> wire_parse_methods(json_object *arr);

// The lookup pattern: exact name, or a prefix ending in '*'; null/empty = all.
bool wire_name_matches(const char *pattern, const std::string &name);
