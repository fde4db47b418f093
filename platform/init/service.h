// Services and their instances: what the start scripts declare, kept
// running (respawn), stopped, listed, and reloaded by their triggers.
#pragma once

#include <functional>

#include "bus/status.h"

struct json_object;

// The methods of the `service` object, with the bus's status codes. `reply`
// is an empty object that the method may fill.
int service_set(json_object *args);
int service_delete(json_object *args);
int service_list(json_object *args, json_object *reply);
int service_event(json_object *args);

// Dispatches one call by method name.
int service_call(const char *method, json_object *args, json_object *reply);

// Shutdown: stops every instance (term, then kill after its time-out) and
// calls done once none is left.
void services_stop_all(std::function<void()> done);
