#include "wire.h"

#include <cstring>

int wire_next_frame(std::string_view in, size_t *pos, std::string_view *frame)
{
    if (in.size() - *pos < 4)
        return WIRE_MORE;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in.data() + *pos);
    uint32_t len = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    if (len == 0 || len > WIRE_MAX_FRAME)
        return WIRE_BAD;
    if (in.size() - *pos - 4 < len)
        return WIRE_MORE;
    *frame = in.substr(*pos + 4, len);
    *pos += 4 + len;
    return WIRE_FRAME;
}

static bool get_u32(json_object *o, const char *key, uint32_t *out)
{
    json_object *v;
    if (!json_object_object_get_ex(o, key, &v) || !json_object_is_type(v, json_type_int))
        return false;
    int64_t n = json_object_get_int64(v);
    if (n < 0 || n > int64_t(UINT32_MAX))
        return false;
    *out = uint32_t(n);
    return true;
}

static bool get_text(json_object *o, const char *key, const char **out)
{
    json_object *v;
    if (!json_object_object_get_ex(o, key, &v) || !json_object_is_type(v, json_type_string))
        return false;
    // Names and methods are C strings on both ends: an embedded NUL would
    // make two different names compare equal.
    if (strlen(json_object_get_string(v)) != size_t(json_object_get_string_len(v)))
        return false;
    *out = json_object_get_string(v);
    return true;
}

static json_object *get_typed(json_object *o, const char *key, json_type t)
{
    json_object *v;
    if (!json_object_object_get_ex(o, key, &v) || !json_object_is_type(v, t))
        return nullptr;
    return v;
}

static bool decode_members(wire_msg *m)
{
    json_object *o = m->root.get();
    uint32_t n = 0;
    switch (m->op) {
    case WIRE_HELLO:
        return true;
    case WIRE_ADD:
        m->methods = get_typed(o, "methods", json_type_array);
        if (!get_text(o, "name", &m->name) || !m->methods)
            return false;
        get_text(o, "type", &m->type);
        return true;
    case WIRE_REMOVE:
        return get_u32(o, "id", &m->id);
    case WIRE_LOOKUP:
        get_text(o, "name", &m->name);
        m->objects = get_typed(o, "objects", json_type_array);
        return true;
    case WIRE_INVOKE:
        m->data = get_typed(o, "data", json_type_object);
        if (get_u32(o, "timeout", &n))
            m->timeout = int(std::min<uint32_t>(n, INT32_MAX));
        return get_u32(o, "id", &m->id) && get_text(o, "method", &m->method) && m->data;
    case WIRE_DATA:
        m->data = get_typed(o, "data", json_type_object);
        return m->data != nullptr;
    case WIRE_STATUS:
        if (!get_u32(o, "status", &n))
            return false;
        m->status = int(std::min<uint32_t>(n, INT32_MAX));
        get_u32(o, "id", &m->id);
        m->objects = get_typed(o, "objects", json_type_array);
        return true;
    }
    return false;
}

bool wire_decode(std::string_view frame, wire_msg *out)
{
    json_tokener *tok = json_tokener_new_ex(64);
    if (!tok)
        return false;
    json_object *v = json_tokener_parse_ex(tok, frame.data(), int(frame.size()));
    bool whole = v && json_tokener_get_error(tok) == json_tokener_success &&
                 size_t(json_tokener_get_parse_end(tok)) == frame.size();
    json_tokener_free(tok);
    out->root.reset(v);
    if (!whole || !json_object_is_type(v, json_type_object))
        return false;
    static const struct {
        const char *name;
        wire_op op;
    } ops[] = {
        {"hello", WIRE_HELLO},   {"add", WIRE_ADD},   {"remove", WIRE_REMOVE}, {"lookup", WIRE_LOOKUP},
        {"invoke", WIRE_INVOKE}, {"data", WIRE_DATA}, {"status", WIRE_STATUS},
    };
    const char *op = nullptr;
    if (!get_text(v, "op", &op) || !get_u32(v, "seq", &out->seq))
        return false;
    for (const auto &e : ops) {
        if (strcmp(e.name, op) == 0) {
            out->op = e.op;
            return decode_members(out);
        }
    }
    return false;
}

std::string wire_encode(json_object *msg)
{
    size_t len = 0;
    const char *text = json_object_to_json_string_length(msg, JSON_C_TO_STRING_PLAIN, &len);
    std::string out;
    out.reserve(len + 4);
    out.push_back(char(len >> 24));
    out.push_back(char(len >> 16));
    out.push_back(char(len >> 8));
    out.push_back(char(len));
    out.append(text, len);
    return out;
}

json_object *wire_new(const char *op, uint32_t seq)
{
    json_object *o = json_object_new_object();
    json_object_object_add(o, "op", json_object_new_string(op));
    json_object_object_add(o, "seq", json_object_new_int64(seq));
    return o;
}

json_object *wire_methods(const std::vector<bus_method> &methods)
{
    json_object *arr = json_object_new_array();
    for (const bus_method &m : methods) {
        json_object *e = json_object_new_object();
        json_object_object_add(e, "name", json_object_new_string(m.name.c_str()));
        json_object *pol = json_object_new_object();
        for (const bus_policy &p : m.policy)
            json_object_object_add(pol, p.name.c_str(), json_object_new_string(bus_type_name(p.type)));
        json_object_object_add(e, "policy", pol);
        json_object_array_add(arr, e);
    }
    return arr;
}

static bus_type type_from_name(const char *s)
{
    static const bus_type all[] = {BUS_TYPE_STRING, BUS_TYPE_INT32, BUS_TYPE_BOOL, BUS_TYPE_TABLE, BUS_TYPE_ARRAY};
    for (bus_type t : all)
        if (strcmp(bus_type_name(t), s) == 0)
            return t;
    return BUS_TYPE_UNSPEC;
}

std::vector<bus_method> wire_parse_methods(json_object *arr)
{
    std::vector<bus_method> out;
    if (!arr || !json_object_is_type(arr, json_type_array))
        return out;
    for (size_t i = 0; i < json_object_array_length(arr); i++) {
        json_object *e = json_object_array_get_idx(arr, i);
        const char *name = nullptr;
        if (!json_object_is_type(e, json_type_object) || !get_text(e, "name", &name))
            continue;
        bus_method m;
        m.name = name;
        if (json_object *pol = get_typed(e, "policy", json_type_object)) {
            json_object_object_foreach(pol, key, val)
            {
                bus_type t = json_object_is_type(val, json_type_string) ? type_from_name(json_object_get_string(val))
                                                                        : BUS_TYPE_UNSPEC;
                m.policy.push_back({key, t});
            }
        }
        out.push_back(std::move(m));
    }
    return out;
}

bool wire_name_matches(const char *pattern, const std::string &name)
{
    if (!pattern || !*pattern)
        return true;
    size_t n = strlen(pattern);
    if (pattern[n - 1] == '*')
        return name.compare(0, n - 1, pattern, n - 1) == 0;
    return name == pattern;
}
