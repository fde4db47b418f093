// Ownership of one json-c reference.
#pragma once

#include <json-c/json.h>

#include <optional>
#include <string>

struct json_ref {
  json_object *obj = nullptr;
  json_ref() = default;
  explicit json_ref(json_object *o) : obj(o) {}
  json_ref(const json_ref &) = delete;
  json_ref &operator=(const json_ref &) = delete;
  json_ref(json_ref &&o) noexcept : obj(o.obj) { o.obj = nullptr; }
  json_ref &operator=(json_ref &&o) noexcept {
    if (this != &o) {
      json_object_put(obj);
      obj = o.obj;
      o.obj = nullptr;
    }
    return *this;
  }
  ~json_ref() { json_object_put(obj); }
};

inline json_object *json_member(json_object *o, const char *key) {
  json_object *v = nullptr;
  if (!o || !json_object_is_type(o, json_type_object) || !json_object_object_get_ex(o, key, &v))
    return nullptr;
  return v;
}

inline std::optional<std::string> json_string_member(json_object *o, const char *key) {
  json_object *v = json_member(o, key);
  if (!v || !json_object_is_type(v, json_type_string))
    return std::nullopt;
  return std::string(json_object_get_string(v));
}
