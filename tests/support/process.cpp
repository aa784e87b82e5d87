#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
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

bool child_process::start(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return false;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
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
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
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
    if (timeout_ms > 0) usleep(static_cast<useconds_t>(timeout_ms < 20 ? timeout_ms : 20) * 1000);
    return;
  }
  if (poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0) return;
  for (int i = 0; i < n; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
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
    if (text.find(needle) != std::string::npos) return true;
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    int64_t left = end - now_ms();
    if (left <= 0) return false;
    pump(static_cast<int>(left));
  }
}

int child_process::wait_exit(int timeout_ms) {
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
    pump(static_cast<int>(left < 20 ? left : 20));
  }
}

void child_process::kill() {
  if (pid_ >= 0) {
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
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
  out_fd_ = err_fd_ = -1;
}

}  // namespace test_support
