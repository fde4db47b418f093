#include "status.h"

#include <fcntl.h>
#include <json-c/json.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/support.h"

namespace cellular {

namespace {

void add_text(json_object *entry, const char *key, const char *text)
{
    json_object_object_add(entry, key, json_object_new_string(text ? text : ""));
}

void add_text(json_object *entry, const char *key, const std::optional<std::string> &text)
{
    add_text(entry, key, text ? text->c_str() : "");
}

json_object *status_entry(const modem_slot &slot)
{
    json_object *entry = json_object_new_object();
    add_text(entry, "imei", slot.imei);
    json_object_object_add(entry, "rssi", json_object_new_int(slot.rssi));
    add_text(entry, "net_type", slot.net_type);
    add_text(entry, "registration", slot.registration);
    json_object_object_add(entry, "registration_code", json_object_new_int(slot.registration_code));
    add_text(entry, "data_connectivity", slot.data_connectivity);
    add_text(entry, "roaming", slot.roaming);
    add_text(entry, "plmn_description", slot.plmn_description);
    add_text(entry, "plmn_code", slot.plmn_code);
    add_text(entry, "device", slot.device.c_str());
    add_text(entry, "port", slot.port.c_str());
    add_text(entry, "band", slot.band);
    add_text(entry, "sim_status", slot.sim_status);
    return entry;
}

}  // namespace

std::string status_list_text(const modem_slot *slots, int count)
{
    json_ptr list(json_object_new_array());
    for (int i = 0; i < count && slots[i].present; ++i)
        json_object_array_add(list.get(), status_entry(slots[i]));
    return json_object_to_json_string_ext(list.get(), JSON_C_TO_STRING_SPACED);
}

bool create_restart_marker(const char *path)
{
    // O_EXCL|O_NOFOLLOW: a link planted at the path is never followed, and
    // "missing" and "created" are one step.
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    return errno != EEXIST;
}

std::string build_status_json()
{
    if (create_restart_marker(restart_marker_path)) {
        sleep(2);
        exit(1);
    }
    std::string text = status_list_text(modem_slots, modem_slot_count);
    printf("JSON is  %s\n", text.c_str());
    return text;
}

}  // namespace cellular
