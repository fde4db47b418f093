// The gateway's own log: levels 0 (errors) to 9, a local time stamp on every
// line, standard error plus an optional file that is kept to a bounded size.
// Knows nothing of the configuration: main hands it the level and the name.
#pragma once
#include <cstddef>
#include <cstdint>

// Above this size the file is moved to NAME.1 before the next line, so the
// log never holds more than twice this much of a RAM-backed /var.
constexpr long LOG_MAX_SIZE = 512 * 1024;

// Lines of a level above this one are not written (-1 writes none).
void log_set_level(int level);
// Sets the log file from the configured name ("" = none, "/..." as it is,
// anything else inside /var/log) and checks that it can be appended to: 0
// when it can or none is wanted, -1 (errno set) otherwise.
int log_init(const char *name);
// The full name of the log file, empty when no file is kept.
const char *log_fullname();
void logw(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_app(const char *path, const char *text);
// Bytes as "[%2.2x]" each, into out (room for 4 * len + 1).
void log_hex(char *out, size_t outsize, const uint8_t *buf, size_t len);
