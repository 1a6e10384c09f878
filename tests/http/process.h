// The server process as it is run, for the whole-system tests: a copy of
// the executable in a folder of its own with the editions' configuration
// beside it, started without arguments.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "client.h"

extern char** environ;

namespace testhttp {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One server process in a temporary folder.
class Process {
 public:
  // settings: extra lines of live/conf/app.conf.
  // settings2016: the whole 2016/conf/app.conf.
  Process(const std::string& tag, std::uint16_t port, const std::string& settings,
          const std::string& settings2016 = "host=embedded\ndatabase=ocir_2016\n")
      : port_(port), settings_(settings) {
    // Beside the build's executable, so that a hard link can stand in for a copy.
    dir_ = fs::path(OCIR_TEST_WORK_DIR) / ("ocir_proc_" + tag + "_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "live" / "conf");
    fs::create_directories(dir_ / "2016" / "conf");
    std::error_code ec;
    fs::create_hard_link(OCIR_SERVER_PATH, dir_ / "ocir-server", ec);
    if (ec) fs::copy_file(OCIR_SERVER_PATH, dir_ / "ocir-server");
    WriteLiveSettings();
    std::ofstream(dir_ / "2016" / "conf" / "app.conf") << settings2016;
  }

  ~Process() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    fs::remove_all(dir_);
  }

  bool Start() {
    exited_ = false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::string out = (dir_ / "stdout.txt").string(), err = (dir_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string exe = (dir_ / "ocir-server").string();
    // Started from another folder: the files are found beside the executable.
    char* argv[] = {exe.data(), nullptr};
    int rc = posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0;
  }

  // Waits until the port answers; false when the process ends first. A port
  // taken meanwhile by another program (a free port is only free when it is
  // picked: a client's connection can get it next) is replaced by a new one
  // and the process started again, a few times.
  bool WaitServing() {
    int restarts = 0;
    for (int i = 0; i < 400; ++i) {
      if (Exited(std::chrono::milliseconds(0))) {
        if (restarts == 3 || (Stdout() + Stderr()).find("address already in use") == std::string::npos)
          return false;
        ++restarts;
        port_ = FreePort();
        WriteLiveSettings();
        exited_ = false;
        if (!Start()) return false;
        continue;
      }
      if (Accepts(port_)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Ends the process at once, as kill -9 does: nothing of it runs after.
  void Kill() {
    if (pid_ <= 0 || exited_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    exited_ = true;
  }

  // True when the process has ended within the time given.
  bool Exited(std::chrono::milliseconds within) {
    if (exited_) return true;
    auto until = std::chrono::steady_clock::now() + within;
    do {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        exited_ = true;
        status_ = st;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
  std::string Stdout() const { return ReadAll(dir_ / "stdout.txt"); }
  std::string Stderr() const { return ReadAll(dir_ / "stderr.txt"); }
  std::uint16_t Port() const { return port_; }
  const fs::path& Dir() const { return dir_; }
  // The process's peak resident memory in KiB (-1 when unreadable).
  std::int64_t PeakKiB() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return -1;
  }

 private:
  void WriteLiveSettings() {
    std::ofstream(dir_ / "live" / "conf" / "app.conf")
        << "host=embedded\ndatabase=ocir_live\nrunport=127.0.0.1\nport=" << port_ << "\n"
        << settings_;
  }

  fs::path dir_;
  std::uint16_t port_;
  std::string settings_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

}  // namespace testhttp
