// Lines to the system log socket (/dev/log), the way logger(1) sends them,
// so the system log daemon files them under the given tag.
#pragma once

#include <sys/types.h>

#include <string>

// Facility daemon with the usual levels.
constexpr int LOG_PRI_ERR = 3 * 8 + 3;
constexpr int LOG_PRI_NOTICE = 3 * 8 + 5;
constexpr int LOG_PRI_INFO = 3 * 8 + 6;

void syslog_line(int pri, const std::string &tag, pid_t pid, const std::string &text);

// The service manager's own messages.
void procd_log(int pri, const std::string &text);

// Collects what a child writes on one pipe and sends it line by line.
struct log_pipe {
  int fd = -1;
  int pri = LOG_PRI_INFO;
  std::string tag;
  pid_t pid = 0;
  std::string partial;
};

// Starts watching fd in the loop; the pipe is closed and forgotten at EOF.
void log_pipe_watch(int fd, int pri, const std::string &tag, pid_t pid);
