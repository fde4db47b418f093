// Line-at-a-time exchanges on the web back end's Unix sockets: one JSON
// request line (sent with write_all of common/support.h), one answer line.
#pragma once

#include <cstdint>
#include <string>

// Reads up to the first line feed (kept out of *line) or the end of the
// stream, until deadline_ms on the monotonic clock (steady_ms()). False
// when nothing came in time or the read failed.
bool read_line(int fd, std::string *line, int64_t deadline_ms);
