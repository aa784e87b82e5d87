#ifndef RALLOX_CORE_PROCESS_H
#define RALLOX_CORE_PROCESS_H

// What every program takes from the machine besides its sockets: a
// monotonic clock and the stop that SIGINT and SIGTERM ask for. No
// dependency, so that the list server and the developer tools share it.

#include <csignal>
#include <cstdint>

// Milliseconds of a monotonic clock from an arbitrary start.
uint64_t monotonic_ms();

// Points SIGINT and SIGTERM at *flag, the program's one stop flag: the first
// of them sets it to 1. restart_calls restarts the system calls they
// interrupt (SA_RESTART); otherwise a blocking call returns EINTR, so that
// a loop waiting in one sees the stop at once. second_ends_at_once: a second
// signal ends the process by the signal's default action.
void stop_on_signals(volatile std::sig_atomic_t* flag, bool restart_calls,
                     bool second_ends_at_once);

#endif
