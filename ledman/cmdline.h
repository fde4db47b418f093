// Command line of the LED manager: -h/--help and -p/--path DIR.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

// Prints the usage text on out.
void print_usage(FILE *out);

// Reads the arguments left to right. Returns -1 when the manager is to run
// (with *path set when a configuration directory was given), otherwise the
// exit status: 0 after the usage, 1 after an option error. Messages go to
// out and err as the command line lays down.
int parse_args(int argc, char *const argv[], FILE *out, FILE *err, std::optional<std::string> *path);
