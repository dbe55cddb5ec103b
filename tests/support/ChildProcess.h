// Work in a forked child, for tests that kill it or limit what it may write.
// The child leaves with _exit, so nothing of the test process runs twice.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace brevilo::testing {

// Starts body in a child; its result is the child's exit code.
inline pid_t StartChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    int code = 111;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  return pid;
}

// Exit code of the child, or -signal when a signal ended it.
inline int WaitChild(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

inline int RunInChild(const std::function<int()>& body) { return WaitChild(StartChild(body)); }

}  // namespace brevilo::testing
