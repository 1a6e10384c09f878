/*
 * Runs a program as a child process and gathers its output through a pipe. The path is checked
 * first, then the child is spawned, the pipe is read to its end and only then is the child waited
 * for. Failures to start also put their reason into output, so a caller showing only the output
 * still sees it.
 */
#include "edition/engines/run/program.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace edition::engines::run {

namespace {

std::string ErrnoText(int code) {
  char buf[256];
  // This form of strerror_r returns the text and may leave buf unused, so the returned pointer is
  // what counts.
  return std::string(::strerror_r(code, buf, sizeof buf));
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv) {
  ProgramResult r;
  if (argv.empty() || argv[0].empty()) {
    r.err = toolkit::Error::New("no program given");
    return r;
  }
  const std::string& path = argv[0];
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    r.err = toolkit::Error::New("cannot start " + path + ": " + ErrnoText(errno));
    r.output = r.err.Text();
    return r;
  }
  // A folder passes stat but can't be run, so it is refused here with a clearer reason.
  if (!S_ISREG(st.st_mode)) {
    r.err = toolkit::Error::New("cannot start " + path + ": not a program file");
    r.output = r.err.Text();
    return r;
  }

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    r.err = toolkit::Error::New("cannot start " + path + ": " + ErrnoText(errno));
    r.output = r.err.Text();
    return r;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // The child's standard output and error both go into the pipe; dup2 clears
  // close-on-exec on the copies only.
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Nothing else of the server reaches the program (a listening socket held
  // by it would keep the port after the server ends).
  ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // The pointers borrow the strings in argv, which outlive the spawn; the list must end with a
  // null pointer.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // posix_spawn returns its error code and does not report it through errno, hence rc.
    r.err = toolkit::Error::New("cannot start " + path + ": " + ErrnoText(rc));
    r.output = r.err.Text();
    return r;
  }

  char buf[8192];
  // Reading comes before waiting because a child with more output than the pipe holds would block
  // and never exit. The loop ends only when every write end is closed, which is why the parent
  // closed its own above. A process the child leaves behind with the pipe open delays that end
  // too.
  while (true) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      r.output.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(fds[0]);

  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  if (w < 0) {
    r.err = toolkit::Error::New("cannot wait for " + path + ": " + ErrnoText(errno));
    return r;
  }
  // Only a normal exit sets exitCode; after a signal it keeps -1.
  if (WIFEXITED(status)) {
    r.exitCode = WEXITSTATUS(status);
    if (r.exitCode != 0) {
      r.err = toolkit::Error::New(path + " ended with exit status " + std::to_string(r.exitCode));
    }
  } else if (WIFSIGNALED(status)) {
    r.err = toolkit::Error::New(path + " ended by signal " + std::to_string(WTERMSIG(status)));
  } else {
    r.err = toolkit::Error::New(path + " ended abnormally");
  }
  return r;
}

}  // namespace edition::engines::run
