// The configuration lock of the step tests and the helpers a test starts:
// a child started while a test holds the lock (as the mail tests start their
// SMTP helper) must not share the lock's descriptor, or a helper outliving a
// test process that died keeps every later test of the executable waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child.h"
#include "config/config.h"
#include "edition/generate/steptest.h"

namespace {

namespace fs = std::filesystem;

// The open files of process pid that are path.
std::vector<std::string> OpenAs(pid_t pid, const fs::path& path) {
  std::vector<std::string> out;
  std::error_code ec;
  const fs::path want = fs::weakly_canonical(path, ec);
  for (const fs::directory_entry& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    const fs::path target = fs::read_symlink(e.path(), lec);
    if (!lec && target == want) out.push_back(e.path().filename().string());
  }
  return out;
}

TEST(ConfigLock, AChildStartedUnderTheLockDoesNotHoldIt) {
  // A lock file of this test's own, so that the step tests running beside
  // it cannot take the lock in between.
  constexpr const char* kName = "configlock-test.lock";
  const fs::path lockFile = fs::path(config::ConfigPath("live")).parent_path() / kName;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // A test process that takes the lock, starts a helper and dies without
  // letting go (as a crashed one does).
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(pipeFds[0]);
    edition::testing::ConfigLock lock("live", kName);
    pid_t helper = lock.held() ? testsupport::Spawn({"/bin/sleep", "60"}, "/dev/null") : -1;
    (void)!::write(pipeFds[1], &helper, sizeof helper);
    ::_exit(helper > 0 ? 0 : 1);
  }
  ::close(pipeFds[1]);
  pid_t helper = -1;
  const bool told = ::read(pipeFds[0], &helper, sizeof helper) == ssize_t(sizeof helper);
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(told && WIFEXITED(status) && WEXITSTATUS(status) == 0 && helper > 0)
      << "the holder did not take the lock and start its helper";

  // The helper outlives its starter; it has not the lock file open, and
  // the lock is free.
  ASSERT_TRUE(fs::is_directory("/proc/" + std::to_string(helper) + "/fd"));
  EXPECT_EQ(OpenAs(helper, lockFile), std::vector<std::string>{}) << "the helper holds the lock file open";
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  ::kill(helper, SIGKILL);  // not this process's child: init reaps it
  std::error_code ec;
  fs::remove(lockFile, ec);
  EXPECT_TRUE(free) << "the lock stayed held by the helper of a process that died";
}

}  // namespace
