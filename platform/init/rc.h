// The start scripts of /etc/rc.d: S links at boot, K links at shutdown, in
// their numbered order (same number: name order), one after the other.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The links of dir whose names are the letter, a number and a name, sorted
// by number, then name.
std::vector<std::string> rc_list(const std::string &dir, char letter);

// Runs each script with the argument and calls done after the last one.
void rc_run(const std::vector<std::string> &scripts, const std::string &arg, std::function<void()> done);

// Runs no further script of the current sequence: its done comes after the
// script that runs now.
void rc_abort();
