#include "poll.h"

#include "common/support.h"
#include "leds.h"

#include <json-c/json.h>

#include <cstdio>

bus_context *poll_bus;
loop_timeout poll_timer{on_poll_timer};

namespace {

// The member as text; none when the key is missing or null.
const char *member_text(json_object *entry, const char *key)
{
    json_object *v = nullptr;
    if (!json_object_object_get_ex(entry, key, &v) || !v)
        return nullptr;
    return json_object_get_string(v);
}

int member_int(json_object *entry, const char *key)
{
    json_object *v = nullptr;
    if (!json_object_object_get_ex(entry, key, &v))
        return 0;
    return json_object_get_int(v);
}

}  // namespace

void handle_status_text(const char *text)
{
    printf("Callback received:< %s >\n", text);
    json_ptr doc(json_tokener_parse(text));
    if (!doc) {
        printf("Unable to parse response correctly\n");
        return;
    }
    // Anything but an array has no entries; so has an entry that is not an
    // object.
    if (!json_object_is_type(doc.get(), json_type_array))
        return;
    size_t n = json_object_array_length(doc.get());
    for (size_t i = 0; i < n; i++) {
        json_object *entry = json_object_array_get_idx(doc.get(), i);
        if (!json_object_is_type(entry, json_type_object))
            continue;
        update_modem_leds(member_text(entry, "device"), member_int(entry, "registration_code"),
                          member_text(entry, "data_connectivity"), member_text(entry, "net_type"));
    }
}

void on_status_reply(const bus_msg &msg)
{
    std::optional<std::string> text = bus_get_string(msg, "message");
    if (!text) {
        printf("No data received\n");
        return;
    }
    handle_status_text(text->c_str());
}

void on_poll_timer(loop_timeout *t)
{
    uint32_t id = 0;
    if (bus_lookup_id(poll_bus, "cellular", &id) != 0)
        fprintf(stderr, "Failed to look up cellular object\n");
    else
        // The result does not matter: a failed or timed-out call changes no
        // LED, and the next poll asks again.
        bus_invoke(poll_bus, id, "status", nullptr, on_status_reply, 5000);
    loop_timeout_set(t, 5000);
}
