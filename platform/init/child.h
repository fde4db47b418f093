// The children procd starts (start scripts, instances, trigger actions):
// forked with loop_fork(), each watched until the loop has reaped it.
#pragma once

#include <sys/types.h>

#include <functional>

// done(status) runs once, when the child has been reaped (status as
// waitpid() gives it). Called right after the fork, before the loop reaps.
void watch_child(pid_t pid, std::function<void(int status)> done);
