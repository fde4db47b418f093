// Fuzz target: a service's triggers against an event, both from the input
// ({"triggers": [...], "event": {"type": ..., "data": {...}}}). The rule walk
// must take any JSON shape. Matching actions only get queued: the loop never
// runs here, so nothing is started.
#include <cstddef>
#include <cstdint>
#include <string>

#include "json_member.h"
#include "service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    json_ptr in(json_tokener_parse(text.c_str()));
    if (!in)
        return 0;
    json_ptr set(json_object_new_object());
    json_object_object_add(set.get(), "name", json_object_new_string("fuzz"));
    if (json_object *t = json_member(in.get(), "triggers"))
        json_object_object_add(set.get(), "triggers", json_object_get(t));
    service_set(set.get());
    service_event(json_member(in.get(), "event"));
    json_ptr reply(json_object_new_object());
    service_list(nullptr, reply.get());
    json_ptr del(json_object_new_object());
    json_object_object_add(del.get(), "name", json_object_new_string("fuzz"));
    service_delete(del.get());
    return 0;
}
