// Fuzz target: a service's triggers against an event, both from the input
// ({"triggers": [...], "event": {"type": ..., "data": {...}}}). The rule walk
// must take any JSON shape. Matching actions only get queued: the loop never
// runs here, so nothing is started.
#include <cstddef>
#include <cstdint>
#include <string>

#include "json_ref.h"
#include "service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  json_ref in(json_tokener_parse(text.c_str()));
  if (!in.obj)
    return 0;
  json_ref set(json_object_new_object());
  json_object_object_add(set.obj, "name", json_object_new_string("fuzz"));
  if (json_object *t = json_member(in.obj, "triggers"))
    json_object_object_add(set.obj, "triggers", json_object_get(t));
  service_set(set.obj);
  service_event(json_member(in.obj, "event"));
  json_ref reply(json_object_new_object());
  service_list(nullptr, reply.obj);
  json_ref del(json_object_new_object());
  json_object_object_add(del.obj, "name", json_object_new_string("fuzz"));
  service_delete(del.obj);
  return 0;
}
