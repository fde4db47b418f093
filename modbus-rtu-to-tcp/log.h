// The gateway's own log: levels 0 (errors) to 9, a local time stamp on every
// line, standard error plus an optional file that is kept to a bounded size.
#pragma once
#include <cstddef>

// Full name of the log file; empty when no file is kept.
extern char logfullname[1024];

// Above this size the file is moved to NAME.1 before the next line, so the
// log never holds more than twice this much of a RAM-backed /var.
constexpr long LOG_MAX_SIZE = 512 * 1024;

int log_init(const char *name);
void logw(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
int log_app(const char *path, const char *text);
// Bytes as "[%2.2x]" each, into out (room for 4 * len + 1).
void log_hex(char *out, size_t outsize, const unsigned char *buf, size_t len);
