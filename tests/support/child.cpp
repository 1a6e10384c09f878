/*
 * Starts child processes with posix_spawn, stops and reaps them, and reads back files such as
 * their logs. A pid from Spawn goes to StopChild, which resets it to -1, so a second stop does
 * nothing.
 */
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

extern char** environ;

namespace testsupport {

pid_t Spawn(const std::vector<std::string>& args, const std::string& logPath,
            const std::vector<std::string>& extraEnv) {
  if (args.empty()) return -1;
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& x : extraEnv) {
      std::size_t eq = x.find('=');
      // Names are compared with their "=", so "PORT=1" replaces "PORT=80" but leaves "PORTX=2"
      // alone.
      if (entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1)) replaced = true;
    }
    if (!replaced) envStore.emplace_back(entry);
  }
  for (const std::string& x : extraEnv) envStore.push_back(x);
  std::vector<char*> envp;
  // Pointers are taken only once envStore is complete, because growing it could move the strings
  // and leave them dangling.
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must follow the open of descriptor 1, which it copies, so both streams share one open log.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

void StopChild(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Zero means the child still runs; its pid or an error ends the loop.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid = -1;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Tail(const std::string& path) {
  std::string all = ReadAll(path);
  // A 2000-byte file yields bytes 500 to 1999.
  return all.size() > 1500 ? all.substr(all.size() - 1500) : all;
}

}  // namespace testsupport
