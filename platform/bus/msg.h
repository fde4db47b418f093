// Message bodies of the system bus: an ordered table of named, typed members
// (string, 32-bit integer, boolean, table, array). Travels as JSON text.
//
// Building, the way a reply is usually made:
//
//     bus_msg b;                          // empty table
//     bus_add_string(b, "message", text);
//     void *t = bus_open_table(b, "info");
//     bus_add_u32(b, "count", 3);
//     bus_close_table(b, t);
//     bus_send_reply(ctx, req, b);
//
// Members added inside an open array take no name (pass nullptr or "").
//
// Reading: the bus_get_* helpers take the member of that name only when it
// has that type; a member of another type counts as absent. For deeper
// documents, bus_msg_json() gives the json-c object (borrowed) to walk.
#pragma once

#include <json-c/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum bus_type {
    BUS_TYPE_UNSPEC = 0,
    BUS_TYPE_ARRAY,
    BUS_TYPE_TABLE,
    BUS_TYPE_STRING,
    BUS_TYPE_INT32,
    BUS_TYPE_BOOL,
};

class bus_msg {
public:
    bus_msg();                             // empty table
    explicit bus_msg(json_object *adopt);  // takes the reference
    bus_msg(const bus_msg &other);         // deep copy
    bus_msg &operator=(const bus_msg &other);
    bus_msg(bus_msg &&other) noexcept;
    bus_msg &operator=(bus_msg &&other) noexcept;
    ~bus_msg();

    json_object *root() const { return root_; }
    // The container members are being added to (root or last opened one).
    json_object *current() const { return stack_.empty() ? root_ : stack_.back(); }
    std::vector<json_object *> &stack() { return stack_; }

private:
    json_object *root_;
    std::vector<json_object *> stack_;
};

// Empties the message, so that one buffer can be reused for every reply.
void bus_msg_init(bus_msg &b);

int bus_add_string(bus_msg &b, const char *name, const char *value);
int bus_add_string(bus_msg &b, const char *name, const std::string &value);
int bus_add_u32(bus_msg &b, const char *name, uint32_t value);
int bus_add_int(bus_msg &b, const char *name, int32_t value);
int bus_add_bool(bus_msg &b, const char *name, bool value);
// Adds a copy of an arbitrary json-c value (the caller keeps its reference).
int bus_add_json(bus_msg &b, const char *name, json_object *value);
// Open a nested table or array; the returned cookie closes it. Returns nullptr
// on failure. Close in reverse order of opening.
void *bus_open_table(bus_msg &b, const char *name);
void bus_close_table(bus_msg &b, void *cookie);
void *bus_open_array(bus_msg &b, const char *name);
void bus_close_array(bus_msg &b, void *cookie);

// The top-level table (borrowed; valid while the message lives).
json_object *bus_msg_json(const bus_msg &m);
// True when the table has no member.
bool bus_msg_empty(const bus_msg &m);
// The member `name` when it has the type; nullptr otherwise.
json_object *bus_get(const bus_msg &m, const char *name, bus_type type);
std::optional<std::string> bus_get_string(const bus_msg &m, const char *name);
std::optional<int32_t> bus_get_int(const bus_msg &m, const char *name);
std::optional<bool> bus_get_bool(const bus_msg &m, const char *name);
// Type of a json-c value in bus terms (integers outside 32 bits, doubles and
// null are BUS_TYPE_UNSPEC).
bus_type bus_type_of(json_object *v);
const char *bus_type_name(bus_type t);  // "string", "integer", "boolean", "table", "array", "unknown"

// JSON text <-> message. Parsing fails (returns false) when the text is not
// one JSON object.
bool bus_msg_from_json(const char *text, bus_msg &out);
// indent: false = one line, true = the `ubus` command's tab-indented form.
std::string bus_msg_to_json(const bus_msg &m, bool indent);
