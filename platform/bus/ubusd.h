// The bus daemon's core, apart from its command line (for the tests).
#pragma once

// Creates the listening socket at path (mode 0600, a stale socket of an
// earlier run replaced). Returns the descriptor or -1 with a message.
int ubusd_listen(const char *path);
// Serves clients until the loop ends (SIGTERM/SIGINT). loop_init() first.
int ubusd_run(int listen_fd);
