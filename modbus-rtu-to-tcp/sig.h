// Signals: the terminating ones are recorded and acted on by the engine loop.
#pragma once
#include <csignal>

extern volatile sig_atomic_t sig_flag;           // the recorded signal, 0 = none
extern volatile sig_atomic_t serial_wait_break;  // ends every wait of the line at once

void sig_init();
void sig_handler(int sig);
void sig_segv(int sig);
void sig_bus(int sig);
// Ends the gateway when a terminating signal has been recorded.
void sig_exec();
