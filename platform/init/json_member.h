// Members of a json-c object by name, and the owner of a reference
// (json_ptr, from the support header).
#pragma once

#include <json-c/json.h>

#include <optional>
#include <string>

#include "common/support.h"

// The member, or nullptr when o is no object or has no such member.
inline json_object *json_member(json_object *o, const char *key)
{
    json_object *v = nullptr;
    if (!o || !json_object_is_type(o, json_type_object) || !json_object_object_get_ex(o, key, &v))
        return nullptr;
    return v;
}

// The member's text when it is a string.
inline std::optional<std::string> json_string_member(json_object *o, const char *key)
{
    json_object *v = json_member(o, key);
    if (!v || !json_object_is_type(v, json_type_string))
        return std::nullopt;
    return std::string(json_object_get_string(v));
}
