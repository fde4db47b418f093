// The service manager's own control socket: one JSON request per connection,
// {"method": NAME, "args": {...}}, answered by {"status": N, "data": {...}}.
// The start scripts use it through `procd call`, so services can be declared
// before (and without) the system bus.
#pragma once

constexpr const char *control_socket_path = "/var/run/procd.sock";

bool control_listen(const char *path);

struct json_object;

// One call on the control socket: the status, and the reply data in *data
// (a new reference the caller releases; nullptr when there is none).
int control_request(const char *path, const char *method, json_object *args, json_object **data);

// `procd call METHOD [JSON]`: prints the reply data, returns its status.
int control_call(const char *path, const char *method, const char *json_args);
