// The modem status list and the restart marker.
#pragma once

#include <string>

#include "modem.h"

namespace cellular {

constexpr const char *restart_marker_path = "/var/cellular";

// The list of the present slots from slot 0 on, in the JSON library's
// default spaced text form.
std::string status_list_text(const modem_slot *slots, int count);
// Creates the restart marker when it is missing; true when it was missing.
bool create_restart_marker(const char *path);
// The list for a status request; when the restart marker is missing it is
// created and the process ends with status 1 after 2 s.
std::string build_status_json();

}  // namespace cellular
