#include "core/process.h"

#include <pthread.h>

#include <chrono>
#include <cstring>

namespace {

// Set once, before the handlers are installed.
volatile std::sig_atomic_t* stop_flag = nullptr;
bool second_ends = false;

void on_stop_signal(int signal_number) {
  if (second_ends && *stop_flag) {
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  *stop_flag = 1;
}

}  // namespace

uint64_t monotonic_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void stop_on_signals(volatile std::sig_atomic_t* flag, bool restart_calls,
                     bool second_ends_at_once) {
  stop_flag = flag;
  second_ends = second_ends_at_once;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = restart_calls ? SA_RESTART : 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void block_stop_signals(sigset_t* previous) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, previous);
}

void restore_signal_mask(const sigset_t* previous) {
  pthread_sigmask(SIG_SETMASK, previous, nullptr);
}

bool take_stop_signal() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  const timespec none = {0, 0};
  return sigtimedwait(&stop_signals, nullptr, &none) > 0;
}
