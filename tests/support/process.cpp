/*
 * Runs a program as a child and gathers its two output streams in memory. start() connects the
 * streams, and pump() is the one place that reads them; the waiting methods call it in a loop
 * against a deadline, so the child cannot stall on a full pipe while a test waits. A stream's
 * descriptor turns to -1 once it has ended, and pid_ turns to -1 once the child has been reaped,
 * which is what the other methods test before they act.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/support/support.h"

extern char** environ;

namespace test_support {

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

child_process::~child_process() { kill(); }

namespace {

// A pseudo-terminal: the master end for the test (fd[0]), the terminal end
// for the child (fd[1]).
bool open_terminal(int fd[2]) {
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  const char* name = nullptr;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || !(name = ptsname(master))) {
    close(master);
    return false;
  }
  const int terminal = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) {
    close(master);
    return false;
  }
  winsize ws{};
  ws.ws_row = 50;
  ws.ws_col = 200;
  ioctl(master, TIOCSWINSZ, &ws);
  fd[0] = master;
  fd[1] = terminal;
  return true;
}

// The test's environment with the given entries set over it.
std::vector<char*> merged_environment(const std::vector<std::string>& env) {
  std::vector<char*> out;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // The comparison below takes one character more than the name, the "=", so that an entry
    // "TERM=dumb" replaces "TERM=xterm" (five characters compared) but leaves "TERMINFO=..."
    // alone.
    const size_t name = eq ? static_cast<size_t>(eq - *e) : std::strlen(*e);
    bool replaced = false;
    for (const std::string& v : env)
      if (v.compare(0, name + 1, *e, name + 1) == 0) replaced = true;
    if (!replaced) out.push_back(*e);
  }
  // These pointers borrow from env, which must outlive the returned array.
  for (const std::string& v : env) out.push_back(const_cast<char*>(v.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

bool child_process::start(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd) {
  return start(program, args, cwd, start_options{});
}

bool child_process::start(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, const start_options& options) {
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC keeps the original pipe ends out of the child; the copies that dup2 puts on 1 and 2
  // do stay open across the exec.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (!(options.stderr_on_terminal ? open_terminal(err_pipe) : pipe2(err_pipe, O_CLOEXEC) == 0)) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  std::vector<char*> envp = merged_environment(options.env);
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write ends, or reading would never report the end of the stream
  // after the child is gone.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return false;
  }
  pid_ = pid;
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  status_ = -1;
  out_.clear();
  err_.clear();
  return true;
}

// Reads whatever the pipes hold, waiting at most timeout_ms for the first
// bytes.
void child_process::pump(int timeout_ms) {
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (n == 0) {
    // With both streams closed there is nothing to poll; the short sleep keeps wait_exit from
    // spinning until the child exits.
    if (timeout_ms > 0) usleep(static_cast<useconds_t>(timeout_ms < 20 ? timeout_ms : 20) * 1000);
    return;
  }
  if (poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0) return;
  for (int i = 0; i < n; ++i) {
    // A hang-up also has to lead to a read, because only the read tells remaining data from the
    // end of the stream.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    // The slot number does not identify the stream: once standard output is closed, standard error
    // moves to slot 0.
    bool is_out = fds[i].fd == out_fd_;
    if (got > 0) {
      (is_out ? out_ : err_).append(buf, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      close(fds[i].fd);
      (is_out ? out_fd_ : err_fd_) = -1;
    }
  }
}

bool child_process::wait_for_output(const std::string& needle, int timeout_ms, bool from_stderr) {
  const int64_t end = now_ms() + timeout_ms;
  for (;;) {
    const std::string& text = from_stderr ? err_ : out_;
    // Looked up before the deadline is checked, and in everything collected since start(), so text
    // that arrived earlier matches at once.
    if (text.find(needle) != std::string::npos) return true;
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    int64_t left = end - now_ms();
    if (left <= 0) return false;
    pump(static_cast<int>(left));
  }
}

int child_process::wait_exit(int timeout_ms) {
  // Once reaped, the child's saved status is returned again on later calls.
  if (pid_ < 0) return status_;
  const int64_t end = now_ms() + timeout_ms;
  for (;;) {
    int wstatus = 0;
    pid_t r = waitpid(pid_, &wstatus, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      // Collect what is left in the pipes.
      while (out_fd_ >= 0 || err_fd_ >= 0) pump(100);
      return status_;
    }
    int64_t left = end - now_ms();
    if (left <= 0) return -1;
    // Slices of at most 20 ms, since a child's exit is noticed only by the next waitpid. A timeout
    // of 0 checks once and returns -1 if the child still runs.
    pump(static_cast<int>(left < 20 ? left : 20));
  }
}

bool child_process::signal(int signal_number) {
  return pid_ > 0 && ::kill(pid_, signal_number) == 0;
}

void child_process::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int wstatus = 0;
    waitpid(pid_, &wstatus, 0);
    status_ = 128 + SIGKILL;
    pid_ = -1;
    // Keep what the child wrote before it died; stop waiting if something
    // else still holds the pipes open.
    const int64_t end = now_ms() + 1000;
    while ((out_fd_ >= 0 || err_fd_ >= 0) && now_ms() < end) pump(50);
  }
  // Also reached when the child had already been reaped; the -1 values make a repeated call, such
  // as the destructor's, do nothing.
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  out_fd_ = err_fd_ = -1;
}

}  // namespace test_support
