// jshn: the helper of the shell JSON functions (/usr/share/libubox/jshn.sh).
//   jshn -r JSON     print shell commands that rebuild JSON with json_add_*
//   jshn -R FILE     the same for the JSON text in FILE
//   jshn -w [-i]     print the JSON that the exported json_* variables hold
// Every value is written inside single quotes, so that the commands, when the
// shell functions evaluate them, only ever assign data.
#include <json-c/json.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/support.h"

namespace {

// A single quote cannot be escaped within single quotes, so it closes the string, adds an escaped
// quote and opens a new one: it's becomes 'it'\''s'.
std::string quote(const std::string &v)
{
    std::string out = "'";
    for (char c : v) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Declared ahead because emit and emit_container call each other, one level of nesting per round.
void emit(std::string &out, const char *key, json_object *v);

void emit_container(std::string &out, json_object *o)
{
    if (json_object_is_type(o, json_type_object)) {
        json_object_object_foreach(o, k, v) emit(out, k, v);
    } else {
        size_t n = json_object_array_length(o);
        // Array elements have no key, so an empty one is passed to fill its place in the command.
        for (size_t i = 0; i < n; i++)
            emit(out, "", json_object_array_get_idx(o, i));
    }
}

void emit(std::string &out, const char *key, json_object *v)
{
    std::string k = quote(key);
    // json-c represents JSON null by a null pointer and reports json_type_null for it, so v may be
    // null here.
    switch (json_object_get_type(v)) {
    case json_type_object:
        out += "json_add_object " + k + ";\n";
        emit_container(out, v);
        out += "json_close_object;\n";
        break;
    case json_type_array:
        out += "json_add_array " + k + ";\n";
        emit_container(out, v);
        out += "json_close_array;\n";
        break;
    case json_type_string:
        out += "json_add_string " + k + " " + quote(json_object_get_string(v)) + ";\n";
        break;
    case json_type_int:
        out += "json_add_int " + k + " " + quote(std::to_string(json_object_get_int64(v))) + ";\n";
        break;
    case json_type_double:
        // Uses json-c's own text for the number, which avoids a second rounding by a printf
        // format.
        out += "json_add_double " + k + " " + quote(json_object_to_json_string(v)) + ";\n";
        break;
    case json_type_boolean:
        out += "json_add_boolean " + k + " " + (json_object_get_boolean(v) ? "1" : "0") + ";\n";
        break;
    case json_type_null:
        out += "json_add_null " + k + ";\n";
        break;
    }
}

int read_json(const std::string &text)
{
    json_tokener *tok = json_tokener_new();
    if (!tok)
        return 1;
    json_ptr obj(json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size())));
    json_tokener_error err = json_tokener_get_error(tok);
    // The offset where the parser stopped must be taken before the tokener is freed. For {"a":1} x
    // it is 7, and the x at index 8 then makes the input invalid.
    size_t used = tok->char_offset;
    json_tokener_free(tok);
    // Only trailing blanks may follow the value.
    bool rest_blank = true;
    for (size_t i = used; i < text.size(); i++)
        if (!strchr(" \t\r\n", text[i]))
            rest_blank = false;
    // A bare string or number is refused, as emit_container can only walk objects and arrays.
    // Input that ends too early leaves the error at "continue", which is not success either.
    if (!obj || err != json_tokener_success || !rest_blank ||
        !(json_object_is_type(obj.get(), json_type_object) || json_object_is_type(obj.get(), json_type_array))) {
        fprintf(stderr, "Failed to parse message data\n");
        return 1;
    }
    // The commands are collected first and printed in one go, so input that is refused above
    // produces nothing for the shell to evaluate. The array [1] gives json_init, json_set_type
    // array and json_add_int '' '1'.
    std::string out = "json_init;\n";
    if (json_object_is_type(obj.get(), json_type_array))
        out += "json_set_type array;\n";
    emit_container(out, obj.get());
    fputs(out.c_str(), stdout);
    return 0;
}

// Returns 3 if the file cannot be opened, and otherwise the result of read_json, 0 or 1.
int read_file(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "Error opening %s: %s\n", path, strerror(errno));
        return 3;
    }
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return read_json(text);
}

// Unset and empty both give an empty string; set tells them apart, which build needs for keys that
// are empty on purpose.
std::string env(const std::string &name, bool &set)
{
    const char *v = getenv(name.c_str());
    set = v != nullptr;
    return v ? v : "";
}

// Builds container id from the variables the shell functions export:
//   Y_<id> type, K_<id> keys, <id>_<key> value, T_<id>_<key> type,
//   N_<id>_<key> the key as given.
json_object *build(const std::string &id, int depth)
{
    bool set;
    bool array = env("Y_" + id, set) == "array";
    json_object *o = array ? json_object_new_array() : json_object_new_object();
    // The variables may refer to each other in a circle, so the depth is bounded. The root has
    // depth 0; a container at depth 65 comes back empty.
    if (depth > 64)
        return o;
    std::string keys = env("K_" + id, set);
    size_t pos = 0;
    while (pos < keys.size()) {
        size_t sp = keys.find(' ', pos);
        std::string k = keys.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos);
        // For the keys "a b", the first round takes "a" and moves pos to 2; the second finds no
        // blank, takes "b" and sets pos to 3, the end. Doubled blanks give empty pieces, which are
        // skipped.
        pos = sp == std::string::npos ? keys.size() : sp + 1;
        if (k.empty())
            continue;
        bool has_value;
        std::string value = env(id + "_" + k, has_value);
        std::string type = env("T_" + id + "_" + k, set);
        std::string name = env("N_" + id + "_" + k, set);
        // The N_ variable holds the name when it differs from the key used in variable names;
        // without it the key itself serves.
        if (!set)
            name = k;
        json_object *v = nullptr;
        if (type == "object" || type == "array") {
            // For a container the value is the id of the child, whose own variables are read in
            // turn.
            v = build(value, depth + 1);
        } else if (type == "int") {
            v = json_object_new_int64(strtoll(value.c_str(), nullptr, 10));
        } else if (type == "double") {
            v = json_object_new_double(strtod(value.c_str(), nullptr));
        } else if (type == "boolean") {
            // Only "0" and an empty or unset value count as false.
            v = json_object_new_boolean(value != "0" && !value.empty());
        } else if (type == "null") {
            v = nullptr;
        } else if (type == "string") {
            v = json_object_new_string(value.c_str());
        } else {
            continue;  // removed or unknown entry
        }
        // Both calls take over the reference to v, so it is not released here. A null v is stored
        // as JSON null, unlike an unknown type, which adds no entry.
        if (array)
            json_object_array_add(o, v);
        else
            json_object_object_add(o, name.c_str(), v);
    }
    return o;
}

int write_json(bool indent)
{
    json_ptr o(build("J_V", 0));
    int flags = indent ? JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_PRETTY_TAB : JSON_C_TO_STRING_SPACED;
    // The text belongs to the object, so it has to be printed before o goes out of scope.
    printf("%s\n", json_object_to_json_string_ext(o.get(), flags));
    return 0;
}

void usage(const char *prog)
{
    fprintf(stderr, "Usage: %s [-n] [-i] -r <message>|-R <file>|-w\n", prog);
}

}  // namespace

int main(int argc, char **argv)
{
    bool indent = false;
    int c;
    // The -r, -R and -w options act as soon as they are met, so -i only counts when it stands
    // before -w.
    while ((c = getopt(argc, argv, "inr:R:w")) != -1) {
        switch (c) {
        case 'i':
            indent = true;
            break;
        case 'n':
            break;  // accepted for compatibility: key names are kept anyway
        case 'r':
            return read_json(optarg);
        case 'R':
            return read_file(optarg);
        case 'w':
            return write_json(indent);
        default:
            usage(argv[0]);
            return 2;
        }
    }
    // Reached when no action was given; this returns 2, as an unknown option does.
    usage(argv[0]);
    return 2;
}
