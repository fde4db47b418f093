// Service triggers: rules a service declares for events (a configuration
// package announced as changed, a network interface changing state) and the
// queue that runs their actions one after the other.
//
// A trigger is [ EVENT_PATTERN, RULE, DELAY_MS ]; a rule is
//   [ "if", CONDITION, RULE [, ELSE_RULE] ]    conditional
//   [ "run_script", PATH, ARG... ]             an action
//   [ RULE, RULE... ]                          a sequence
// and a condition is [ "eq", FIELD, VALUE | [VALUE...] ], [ "and", C... ],
// [ "or", C... ] or [ "not", C ], over the string fields of the event data.
#pragma once

#include <string>

struct json_object;

void trigger_check(json_object *trigger, const std::string &type, json_object *data);
