// For the runs' tests: a body run in a child process (a store opened there
// is the child's alone, and the child may be ended mid-way as a crash ends
// a process), with what it tells its parent.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace edition::engines::run::childtest {

// Runs body in a child process; gives how the child ended (waitpid's
// status; -1 when it could not start) and what it wrote to out.
inline int InChild(const std::function<void(int out)>& body, std::string& text) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Writes text to the parent (from the child's body).
inline void Say(int out, const std::string& text) { (void)!::write(out, text.data(), text.size()); }

}  // namespace edition::engines::run::childtest
