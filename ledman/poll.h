// Status polling: every poll asks the cellular status service for the modem
// status list and applies each entry to the modem's LEDs.
#pragma once

#include "bus/bus.h"

// The bus connection the polls use and the poll timer (armed by start-up).
extern bus_context *poll_bus;
extern loop_timeout poll_timer;

void on_poll_timer(loop_timeout *t);
// The reply of `cellular` `status`.
void on_status_reply(const bus_msg &msg);
// The modem status list text, as the reply carries it.
void handle_status_text(const char *text);
