/*
 * Builds, reads and prints bus messages as json-c object trees. A message owns a reference to its
 * root and keeps a stack of the containers still open; the add functions go through add_value(),
 * which puts the value into b.current(). Opening a table or array pushes it on the stack, and
 * closing it pops back to the cookie that opening returned. The getters look at top-level members
 * and give nothing when the type differs. Text comes in through bus_msg_from_json(), which accepts
 * one whole object, and goes out through bus_msg_to_json().
 */
#include "bus/msg.h"

#include <cstring>

bus_msg::bus_msg() : root_(json_object_new_object()) {}

bus_msg::bus_msg(json_object *adopt) : root_(adopt ? adopt : json_object_new_object()) {}

// root_ has to start as null, since json_object_deep_copy() refuses a destination that is already
// set. The stack is not copied: its pointers belong to the other tree, so the copy starts with no
// container open.
bus_msg::bus_msg(const bus_msg &other) : root_(nullptr)
{
    if (json_object_deep_copy(other.root_, &root_, nullptr) != 0)
        root_ = json_object_new_object();
}

bus_msg &bus_msg::operator=(const bus_msg &other)
{
    if (this != &other) {
        bus_msg copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bus_msg::bus_msg(bus_msg &&other) noexcept : root_(other.root_), stack_(std::move(other.stack_))
{
    // The moved-from message gets an empty object, so it can be filled again.
    other.root_ = json_object_new_object();
    other.stack_.clear();
}

bus_msg &bus_msg::operator=(bus_msg &&other) noexcept
{
    if (this != &other) {
        std::swap(root_, other.root_);
        std::swap(stack_, other.stack_);
    }
    return *this;
}

bus_msg::~bus_msg()
{
    json_object_put(root_);
}

void bus_msg_init(bus_msg &b)
{
    b = bus_msg();
}

// Adds v (whose reference is handed over) to the open container.
static int add_value(bus_msg &b, const char *name, json_object *v)
{
    if (!v)
        return -1;
    json_object *c = b.current();
    // Arrays ignore the name. json_object_array_add() takes the reference only on success, so
    // after a failed add it is released here.
    if (json_object_is_type(c, json_type_array))
        return json_object_array_add(c, v) == 0 ? 0 : (json_object_put(v), -1);
    if (!name) {
        json_object_put(v);
        return -1;
    }
    return json_object_object_add(c, name, v) == 0 ? 0 : -1;
}

int bus_add_string(bus_msg &b, const char *name, const char *value)
{
    return add_value(b, name, json_object_new_string(value ? value : ""));
}

int bus_add_string(bus_msg &b, const char *name, const std::string &value)
{
    return add_value(b, name, json_object_new_string_len(value.data(), int(value.size())));
}

int bus_add_u32(bus_msg &b, const char *name, uint32_t value)
{
    // Stored 64 bits wide, so that 4000000000 stays that number and does not turn negative.
    return add_value(b, name, json_object_new_int64(value));
}

int bus_add_int(bus_msg &b, const char *name, int32_t value)
{
    return add_value(b, name, json_object_new_int(value));
}

int bus_add_bool(bus_msg &b, const char *name, bool value)
{
    return add_value(b, name, json_object_new_boolean(value));
}

int bus_add_json(bus_msg &b, const char *name, json_object *value)
{
    json_object *copy = nullptr;
    if (!value)
        return add_value(b, name, nullptr);
    // Deep-copied, so the caller keeps its own reference to value, and later changes on one side
    // do not reach the other.
    if (json_object_deep_copy(value, &copy, nullptr) != 0)
        return -1;
    return add_value(b, name, copy);
}

// The container joins its parent while still empty and is filled in place, so closing it has
// nothing to attach and just drops the stack's reference.
static void *open_container(bus_msg &b, const char *name, json_object *c)
{
    json_object_get(c);  // keep a reference for the stack while it is open
    if (add_value(b, name, c) != 0) {
        json_object_put(c);
        return nullptr;
    }
    b.stack().push_back(c);
    return c;
}

static void close_container(bus_msg &b, void *cookie)
{
    auto &s = b.stack();
    // Containers opened inside this one and left open are closed with it: with array B open in
    // table A, closing A pops B, then A.
    while (!s.empty()) {
        json_object *top = s.back();
        s.pop_back();
        json_object_put(top);
        if (top == cookie)
            break;
    }
}

void *bus_open_table(bus_msg &b, const char *name)
{
    return open_container(b, name, json_object_new_object());
}
void bus_close_table(bus_msg &b, void *cookie)
{
    close_container(b, cookie);
}
void *bus_open_array(bus_msg &b, const char *name)
{
    return open_container(b, name, json_object_new_array());
}
void bus_close_array(bus_msg &b, void *cookie)
{
    close_container(b, cookie);
}

json_object *bus_msg_json(const bus_msg &m)
{
    return m.root();
}

bool bus_msg_empty(const bus_msg &m)
{
    return json_object_object_length(m.root()) == 0;
}

bus_type bus_type_of(json_object *v)
{
    switch (json_object_get_type(v)) {
    case json_type_array:
        return BUS_TYPE_ARRAY;
    case json_type_object:
        return BUS_TYPE_TABLE;
    case json_type_string:
        return BUS_TYPE_STRING;
    case json_type_boolean:
        return BUS_TYPE_BOOL;
    case json_type_int: {
        // 4294967295 still counts as an integer; 4294967296 does not and gives BUS_TYPE_UNSPEC.
        int64_t n = json_object_get_int64(v);
        // Unsigned 32-bit values (bus_add_u32) travel as integers too.
        return n >= INT32_MIN && n <= int64_t(UINT32_MAX) ? BUS_TYPE_INT32 : BUS_TYPE_UNSPEC;
    }
    default:
        return BUS_TYPE_UNSPEC;
    }
}

const char *bus_type_name(bus_type t)
{
    switch (t) {
    case BUS_TYPE_STRING:
        return "string";
    case BUS_TYPE_INT32:
        return "integer";
    case BUS_TYPE_BOOL:
        return "boolean";
    case BUS_TYPE_TABLE:
        return "table";
    case BUS_TYPE_ARRAY:
        return "array";
    default:
        return "unknown";
    }
}

json_object *bus_get(const bus_msg &m, const char *name, bus_type type)
{
    json_object *v = nullptr;
    if (!name || !json_object_object_get_ex(m.root(), name, &v))
        return nullptr;
    // A wrong type looks the same to the caller as a missing member. The pointer is borrowed from
    // the message and must not be released.
    return bus_type_of(v) == type ? v : nullptr;
}

std::optional<std::string> bus_get_string(const bus_msg &m, const char *name)
{
    json_object *v = bus_get(m, name, BUS_TYPE_STRING);
    if (!v)
        return std::nullopt;
    // The length is passed on so that a string holding a NUL character is not cut short.
    return std::string(json_object_get_string(v), size_t(json_object_get_string_len(v)));
}

std::optional<int32_t> bus_get_int(const bus_msg &m, const char *name)
{
    json_object *v = bus_get(m, name, BUS_TYPE_INT32);
    if (!v)
        return std::nullopt;
    // The upper half of the unsigned range wraps: 4294967295 comes back as -1, which a cast to
    // uint32_t turns into 4294967295 again, while -5 stays -5.
    return int32_t(uint32_t(json_object_get_int64(v)));
}

std::optional<bool> bus_get_bool(const bus_msg &m, const char *name)
{
    json_object *v = bus_get(m, name, BUS_TYPE_BOOL);
    if (!v)
        return std::nullopt;
    return json_object_get_boolean(v) != 0;
}

bool bus_msg_from_json(const char *text, bus_msg &out)
{
    if (!text)
        return false;
    json_tokener *tok = json_tokener_new();
    if (!tok)
        return false;
    size_t len = strlen(text);
    json_object *v = json_tokener_parse_ex(tok, text, int(len));
    // The parser stops after the first value, so {} x gives no parse error but ends before len and
    // is rejected.
    bool ok =
        v && json_tokener_get_error(tok) == json_tokener_success && size_t(json_tokener_get_parse_end(tok)) == len;
    json_tokener_free(tok);
    // Nothing but blanks may follow the object.
    if (ok && !json_object_is_type(v, json_type_object))
        ok = false;
    if (!ok) {
        json_object_put(v);
        return false;
    }
    // The message adopts the reference, so v is not released here. The failure paths above leave
    // out as it was.
    out = bus_msg(v);
    return true;
}

// Strings as the `ubus` command prints them: quotes, backslashes and control
// characters escaped, "/" left alone.
static void put_string(std::string &o, const char *s, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    o += '"';
    for (size_t i = 0; i < n; i++) {
        // Unsigned, so that the bytes of UTF-8 text from 0x80 up do not compare below 0x20 and
        // pass through unchanged.
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"':
            o += "\\\"";
            break;
        case '\\':
            o += "\\\\";
            break;
        case '\b':
            o += "\\b";
            break;
        case '\f':
            o += "\\f";
            break;
        case '\n':
            o += "\\n";
            break;
        case '\r':
            o += "\\r";
            break;
        case '\t':
            o += "\\t";
            break;
        default:
            if (c < 0x20) {
                o += "\\u00";
                o += hex[c >> 4];
                o += hex[c & 15];
            } else {
                o += char(c);
            }
        }
    }
    o += '"';
}

static void put_value(std::string &o, json_object *v, bool indent, int depth);

static void put_newline(std::string &o, bool indent, int depth)
{
    if (!indent)
        return;
    o += '\n';
    o.append(size_t(depth), '\t');
}

// Without indent a table prints on one line as { "a": 1, "b": 2 }; with it, each member has its
// own line, one tab deeper than the closing bracket. An empty container is { } or [ ] either way.
static void put_container(std::string &o, json_object *v, bool indent, int depth)
{
    bool table = json_object_is_type(v, json_type_object);
    size_t n = table ? size_t(json_object_object_length(v)) : json_object_array_length(v);
    o += table ? '{' : '[';
    if (n == 0) {
        o += table ? " }" : " ]";
        return;
    }
    size_t i = 0;
    // i counts the members printed so far, so a comma goes before each one but the first. Array
    // elements come with a null key and print just the value.
    auto member = [&](const char *key, json_object *val) {
        if (i++)
            o += indent ? "," : ", ";
        else if (!indent)
            o += ' ';
        put_newline(o, indent, depth + 1);
        if (key) {
            put_string(o, key, strlen(key));
            o += ": ";
        }
        put_value(o, val, indent, depth + 1);
    };
    if (table) {
        json_object_object_foreach(v, key, val) member(key, val);
    } else {
        for (size_t k = 0; k < n; k++)
            member(nullptr, json_object_array_get_idx(v, k));
    }
    if (indent)
        put_newline(o, indent, depth);
    else
        o += ' ';
    o += table ? '}' : ']';
}

static void put_value(std::string &o, json_object *v, bool indent, int depth)
{
    switch (json_object_get_type(v)) {
    case json_type_null:
        o += "null";
        break;
    case json_type_boolean:
        o += json_object_get_boolean(v) ? "true" : "false";
        break;
    case json_type_int:
        o += std::to_string(json_object_get_int64(v));
        break;
    case json_type_double:
        o += json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN);
        break;
    case json_type_string:
        put_string(o, json_object_get_string(v), size_t(json_object_get_string_len(v)));
        break;
    case json_type_object:
    case json_type_array:
        put_container(o, v, indent, depth);
        break;
    }
}

std::string bus_msg_to_json(const bus_msg &m, bool indent)
{
    std::string o;
    put_value(o, m.root(), indent, 0);
    return o;
}
