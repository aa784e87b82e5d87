#ifndef RALLOX_CORE_PROCESS_H
#define RALLOX_CORE_PROCESS_H

// What every program takes from the machine besides its sockets: a
// monotonic clock and the stop that SIGINT and SIGTERM ask for. No
// dependency, so that the list server and the developer tools share it.

#include <signal.h>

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

// Threads a program starts leave SIGINT and SIGTERM to the thread whose loop
// watches the stop flag: a handler run on a worker that waits in a poll of
// its own wakes nothing, and a sanitizer may hold it until that poll ends.
// block_stop_signals blocks them in the calling thread, keeping its mask in
// *previous, so that the threads started from it inherit the block;
// restore_signal_mask gives the caller its mask back.
void block_stop_signals(sigset_t* previous);
void restore_signal_mask(const sigset_t* previous);
// Whether a blocked SIGINT or SIGTERM waits for the process; takes it.
bool take_stop_signal();

#endif
